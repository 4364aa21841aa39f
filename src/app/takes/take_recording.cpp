/*
 * Wraps the engine's recording start and stop for the session. `start_take` checks free space
 * before entering the engine, then points the engine at the project's recording folder before
 * starting the output stream and the recording. `stop_take` stops inside the engine call and
 * splits loop passes outside it, so writing pass files happens after `with_engine` has returned.
 */
#include "app/takes/take_recording.hpp"

#include "app/takes/free_space.hpp"
#include "base/log.hpp"

namespace vorlane {

std::expected<std::vector<RecordingTake>, std::string> start_take(AudioState& state, const Store& store,
                                                                  const ProjectId& project) {
    auto dir = store.project_recording_dir(project);
    if (auto room = check_free_space(state, dir); !room) return std::unexpected(room.error());
    return state.with_engine([&](AudioEngine& engine) -> std::expected<std::vector<RecordingTake>, std::string> {
        // Set before recording starts, so the new takes are written into this project's folder.
        engine.set_recording_dir(dir);
        if (engine.armed_tracks().empty()) return std::unexpected("no track armed");
        if (auto output = engine.start_output_stream(); !output) return std::unexpected(output.error().to_string());
        auto takes = engine.start_recording();
        if (!takes) return std::unexpected(takes.error().to_string());
        for (const RecordingTake& take : *takes) {
            log("[recording] engine recording started, take={}, track={}", take.take_id.to_string(),
                take.track_id.to_string());
        }
        return std::move(*takes);
    });
}

std::expected<std::vector<StoppedTake>, std::string> stop_take(AudioState& state) {
    auto stopped =
        state.with_engine([](AudioEngine& engine) -> std::expected<std::vector<RecordingResult>, std::string> {
            log("[recording] got engine lock, calling engine.stop_recording()");
            auto result = engine.stop_recording();
            // A recording ends with its playback, even when its takes could not be written.
            if (result || result.error() != AudioError::other(kNotRecordingText)) engine.stop();
            if (!result) {
                log("[recording] engine.stop_recording() error: {}", result.error().to_string());
                return std::unexpected(result.error().to_string());
            }
            log("[recording] engine.stop_recording() succeeded, playback stopped");
            return std::move(*result);
        });
    if (!stopped) return std::unexpected(stopped.error());
    std::vector<StoppedTake> takes;
    for (RecordingResult& take : *stopped) {
        log("[recording] stop complete, take={}, frames={}", take.take_id.to_string(), take.duration_frames);
        auto passes = split_loop_recording(take);
        // The first split error becomes the whole answer; tracks after it are not split.
        if (!passes) return std::unexpected(passes.error());
        takes.push_back(StoppedTake{std::move(take), std::move(*passes)});
    }
    return takes;
}

}  // namespace vorlane
