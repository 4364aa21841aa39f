#include "app/takes/local_takes.hpp"

#include <algorithm>
#include <filesystem>

#include "app/core/command_args.hpp"
#include "app/store/folders.hpp"
#include "base/log.hpp"

namespace fs = std::filesystem;

namespace vorlane {
namespace {

// Loads one take's file into the engine as its track's audio, at the take's start frame.
std::expected<void, std::string> load_take_into_engine(AudioState& state, const LocalTake& take) {
    auto track = parse_track_id(take.track_id);
    if (!track) return std::unexpected(track.error());
    return state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        auto loaded = engine.load_track_from_file(*track, take.wav_path, take.start_frame);
        if (!loaded) return std::unexpected(loaded.error().to_string());
        return {};
    });
}

}  // namespace

// A text with a NUL character names no file: the system would read a shorter path.
bool take_file_exists(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    auto status = fs::status(path, ec);
    return fs::exists(status) && !fs::is_directory(status);
}

std::expected<LoadLocalTakesResult, std::string> load_takes(Store& store, AudioState& state,
                                                            const ProjectId& project) {
    // A recording the application never stopped left its audio behind: it becomes a WAV
    // file in the recording folder, for the user to import. Without an engine nothing is
    // recording, and the next load with one does it.
    LoadLocalTakesResult result;
    (void)state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        for (auto& path : engine.recover_interrupted_captures(store.project_recording_dir(project))) {
            result.recovered.push_back(path.string());
        }
        return {};
    });
    auto manifest = store.load_manifest(project);
    for (const auto& take : manifest.takes) {
        if (take_file_exists(take.wav_path)) {
            if (auto loaded = load_take_into_engine(state, take); !loaded) return std::unexpected(loaded.error());
        } else {
            log("[session] WAV not found, removing from manifest: {}", take.wav_path);
            result.missing.push_back({take.take_id, take.track_id});
        }
    }
    if (!result.missing.empty()) {
        // Pruning is best-effort: the answer says what is missing either way.
        (void)store.change_manifest(project, [&](ProjectManifest& current) {
            std::erase_if(current.takes, [&](const LocalTake& t) {
                return std::ranges::any_of(result.missing, [&](const MissingTake& m) { return m.take_id == t.take_id; });
            });
        });
    }
    result.takes = std::move(manifest.takes);
    return result;
}

std::vector<std::string> local_take_ids(const Store& store, const ProjectId& project) {
    auto manifest = store.load_manifest(project);
    auto folder = store.project_recording_dir(project, manifest, store.load_settings());
    std::vector<std::string> ids;
    for (const auto& take : manifest.takes) {
        if (take_file_exists(take.wav_path) && is_within(take.wav_path, folder)) ids.push_back(take.take_id);
    }
    return ids;
}

std::expected<void, std::string> remove_take(Store& store, const ProjectId& project, const std::string& take_id) {
    return store.change_manifest(project, [&](ProjectManifest& manifest) {
        std::erase_if(manifest.takes, [&](const LocalTake& t) { return t.take_id == take_id; });
    });
}

std::expected<void, std::string> remove_track_takes(Store& store, const ProjectId& project,
                                                    const std::string& track_id) {
    return store.change_manifest(project, [&](ProjectManifest& manifest) {
        auto removed = std::erase_if(manifest.takes, [&](const LocalTake& t) { return t.track_id == track_id; });
        if (removed > 0) log("[session] removed {} takes for deleted track {}", removed, track_id);
    });
}

}  // namespace vorlane
