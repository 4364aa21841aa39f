// Recording commands: arming, and starting and stopping a take.
#include "app/commands/common.hpp"
#include "app/core/command_registry.hpp"
#include "app/store/store.hpp"
#include "app/takes/take_recording.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

// Arming parses `trackId` before the engine is consulted.
template <typename Op>
Command armed_command(std::string_view name, Op op) {
    return {name, {{"trackId", &arg::text}}, CommandMode::Sync, [op](CommandContext& context, const Args& a) -> CommandResult {
                auto id = parse_track_id(a.get<std::string>("trackId"));
                if (!id) return std::unexpected(id.error());
                return context.state.with_engine([&](AudioEngine& engine) -> CommandResult { return op(engine, *id); });
            }};
}

CommandResult start_recording(CommandContext& context, const Args& a) {
    log("[recording] start_recording called");
    // The store's check: the identifier names a folder, so it must be one plain name.
    auto project = ProjectId::parse(a.get<std::string>("projectId"));
    if (!project) return std::unexpected(project.error());
    auto started = start_take(context.state, context.store, *project);
    if (!started) return std::unexpected(started.error());
    context.state.start_playhead_polling(context.events);
    // The first armed track's take at the top, as with one armed track; every take in "recordings".
    Json response = Json::object();
    response["recordings"] = Json::array();
    for (const RecordingTake& take : *started) {
        response["recordings"].push_back(
            Json{{"take_id", take.take_id.to_string()}, {"track_id", take.track_id.to_string()}});
    }
    response["take_id"] = started->front().take_id.to_string();
    response["track_id"] = started->front().track_id.to_string();
    return response;
}

Json take_info(const Uuid& take, const Uuid& track, uint64_t duration, uint64_t start_frame, const std::string& path) {
    return {{"take_id", take.to_string()},
            {"track_id", track.to_string()},
            {"duration_frames", duration},
            {"start_frame", start_frame},
            {"wav_path", path}};
}

// One track's take: the whole recording, its loop passes, and what a failed capture kept.
Json stopped_info(const StoppedTake& stopped) {
    const RecordingResult& take = stopped.take;
    Json info = take_info(take.take_id, take.track_id, take.duration_frames, take.start_frame, take.wav_path);
    info["channels"] = take.channels;
    info["takes"] = Json::array();
    for (const auto& pass : stopped.passes) {
        info["takes"].push_back(
            take_info(pass.take_id, take.track_id, pass.duration_frames, pass.start_frame, pass.wav_path));
    }
    if (take.capture_error) {
        // What the take kept: the frames captured before the failure.
        info["capture_error"] = *take.capture_error;
        info["captured_frames"] = take.captured_frames;
    }
    return info;
}

CommandResult stop_recording(CommandContext& context, const Args&) {
    log("[recording] stop_recording called");
    auto stopped = stop_take(context.state);
    if (!stopped) return std::unexpected(stopped.error());
    // The first track's take at the top, as with one armed track; every track's in "recordings".
    Json response = stopped_info(stopped->front());
    response["recordings"] = Json::array();
    for (const StoppedTake& take : *stopped) response["recordings"].push_back(stopped_info(take));
    return response;
}

}  // namespace

std::vector<Command> recording_commands() {
    return {
        armed_command("arm_track", [](AudioEngine& e, const Uuid& id) { e.arm_track(id); return Json(nullptr); }),
        armed_command("disarm_track", [](AudioEngine& e, const Uuid& id) { e.disarm_track(id); return Json(nullptr); }),
        armed_command("is_track_armed", [](AudioEngine& e, const Uuid& id) { return Json(e.is_armed(id)); }),
        {"start_recording", {{"projectId", &arg::text}}, CommandMode::Sync, start_recording},
        {"stop_recording", {}, CommandMode::Sync, stop_recording},
    };
}

}  // namespace vorlane
