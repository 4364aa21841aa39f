// Recording commands: arming, and starting and stopping a take.
#include <fmt/format.h>

#include "app/commands/common.hpp"
#include "app/core/command_registry.hpp"
#include "app/store/folders.hpp"
#include "app/takes/loop_split.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kRefuseBelow = 50 * kMiB;
constexpr uint64_t kWarnBelow = 500 * kMiB;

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
    auto dir = project_recording_dir(*project);
    if (auto bytes = context.state.available_disk_bytes(dir)) {
        uint64_t mb = *bytes / kMiB;
        if (*bytes < kRefuseBelow) {
            return std::unexpected(fmt::format(
                "Not enough disk space to record — only {} MB available. At least 50 MB is required.", mb));
        }
        if (*bytes < kWarnBelow) {
            log("[recording] WARNING: low disk space — only {} MB available in {}. Recording may fail if disk fills up.",
                mb, dir.string());
        }
    }
    auto started = context.state.with_engine([&](AudioEngine& engine) -> CommandResult {
        engine.set_recording_dir(dir);
        auto armed = engine.armed_tracks();
        if (armed.empty()) return std::unexpected("no track armed");
        if (auto output = engine.start_output_stream(); !output) return std::unexpected(output.error().to_string());
        auto take = engine.start_recording();
        if (!take) return std::unexpected(take.error().to_string());
        log("[recording] engine recording started, take={}, track={}", take->to_string(), armed.front().to_string());
        return Json{{"take_id", take->to_string()}, {"track_id", armed.front().to_string()}};
    });
    if (started) context.state.start_playhead_polling(context.events);
    return started;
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
    auto stopped = context.state.with_engine([](AudioEngine& engine) -> std::expected<RecordingResult, std::string> {
        log("[recording] got engine lock, calling engine.stop_recording()");
        auto result = engine.stop_recording();
        if (!result) {
            log("[recording] engine.stop_recording() error: {}", result.error().to_string());
            return std::unexpected(result.error().to_string());
        }
        log("[recording] engine.stop_recording() succeeded, stopping playback");
        engine.stop();
        return std::move(*result);
    });
    if (!stopped) return std::unexpected(stopped.error());
    const RecordingResult& take = *stopped;
    log("[recording] stop complete, take={}, frames={}", take.take_id.to_string(), take.duration_frames);

    auto passes = split_loop_recording(take);
    if (!passes) return std::unexpected(passes.error());
    Json response = take_info(take.take_id, take.track_id, take.duration_frames, take.start_frame, take.wav_path);
    response["channels"] = take.channels;
    response["takes"] = Json::array();
    for (const auto& pass : *passes) {
        response["takes"].push_back(
            take_info(pass.take_id, take.track_id, pass.duration_frames, pass.start_frame, pass.wav_path));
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
