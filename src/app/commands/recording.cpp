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
    return Json{{"take_id", started->take_id.to_string()}, {"track_id", started->track_id.to_string()}};
}

Json take_info(const Uuid& take, const Uuid& track, uint64_t duration, uint64_t start_frame, const std::string& path) {
    return {{"take_id", take.to_string()},
            {"track_id", track.to_string()},
            {"duration_frames", duration},
            {"start_frame", start_frame},
            {"wav_path", path}};
}

CommandResult stop_recording(CommandContext& context, const Args&) {
    log("[recording] stop_recording called");
    auto stopped = stop_take(context.state);
    if (!stopped) return std::unexpected(stopped.error());
    const RecordingResult& take = stopped->take;
    Json response = take_info(take.take_id, take.track_id, take.duration_frames, take.start_frame, take.wav_path);
    response["channels"] = take.channels;
    response["takes"] = Json::array();
    for (const auto& pass : stopped->passes) {
        response["takes"].push_back(
            take_info(pass.take_id, take.track_id, pass.duration_frames, pass.start_frame, pass.wav_path));
    }
    if (take.capture_error) {
        // What the take kept: the frames captured before the failure.
        response["capture_error"] = *take.capture_error;
        response["captured_frames"] = take.captured_frames;
    }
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
