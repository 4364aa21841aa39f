#include "app/takes/take_recording.hpp"

#include "app/takes/free_space.hpp"
#include "base/log.hpp"

namespace vorlane {

std::expected<StartedTake, std::string> start_take(AudioState& state, const Store& store, const ProjectId& project) {
    auto dir = store.project_recording_dir(project);
    if (auto room = check_free_space(state, dir); !room) return std::unexpected(room.error());
    return state.with_engine([&](AudioEngine& engine) -> std::expected<StartedTake, std::string> {
        engine.set_recording_dir(dir);
        auto armed = engine.armed_tracks();
        if (armed.empty()) return std::unexpected("no track armed");
        if (auto output = engine.start_output_stream(); !output) return std::unexpected(output.error().to_string());
        auto take = engine.start_recording();
        if (!take) return std::unexpected(take.error().to_string());
        log("[recording] engine recording started, take={}, track={}", take->to_string(), armed.front().to_string());
        return StartedTake{*take, armed.front()};
    });
}

std::expected<StoppedTake, std::string> stop_take(AudioState& state) {
    auto stopped = state.with_engine([](AudioEngine& engine) -> std::expected<RecordingResult, std::string> {
        log("[recording] got engine lock, calling engine.stop_recording()");
        auto result = engine.stop_recording();
        // A recording ends with its playback, even when its take could not be written.
        if (result || result.error() != AudioError::other(kNotRecordingText)) engine.stop();
        if (!result) {
            log("[recording] engine.stop_recording() error: {}", result.error().to_string());
            return std::unexpected(result.error().to_string());
        }
        log("[recording] engine.stop_recording() succeeded, playback stopped");
        return std::move(*result);
    });
    if (!stopped) return std::unexpected(stopped.error());
    log("[recording] stop complete, take={}, frames={}", stopped->take_id.to_string(), stopped->duration_frames);
    auto passes = split_loop_recording(*stopped);
    if (!passes) return std::unexpected(passes.error());
    return StoppedTake{std::move(*stopped), std::move(*passes)};
}

}  // namespace vorlane
