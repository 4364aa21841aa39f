#include "app/takes/local_takes.hpp"

#include <algorithm>
#include <filesystem>

#include "app/core/command_args.hpp"
#include "app/store/folders.hpp"
#include "app/takes/take_placement.hpp"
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

bool folder_readable(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator entries(dir, ec);
    return !ec;
}

// Under the lock: finishes the placements a crash cut short and clears their marks. Answers
// the manifest as it is then.
ProjectManifest finish_placements(Store& store, const ProjectId& project) {
    auto lock = store.lock_manifest(project);
    auto manifest = store.load_manifest(project);
    if (!lock) return manifest;
    auto folder = store.project_recording_dir(project, manifest, store.load_settings());
    bool marked = false;
    for (auto& take : manifest.takes) {
        auto finished = finish_placement(take, folder);
        if (!finished) {
            log("[session] take {}: {}", take.take_id, finished.error());
        } else if (*finished && take_file_exists(take.wav_path)) {
            take.moved_from.reset();
            marked = true;
        }
    }
    if (marked) {
        if (auto saved = store.save_manifest(project, manifest); !saved) {
            log("[session] clearing finished placements failed: {}", saved.error());
        }
    }
    return manifest;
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
    auto manifest = finish_placements(store, project);
    auto settings = store.load_settings();
    auto folder = store.project_recording_dir(project, manifest, settings);
    // A recording the application never stopped left its audio behind: it becomes a WAV
    // file in the recording folder, for the user to import. Without an engine nothing is
    // recording, and the next load with one does it. Recovery deletes the capture files it
    // converts, so it runs only in a folder below a root.
    LoadLocalTakesResult result;
    if (is_below_a_root(folder, settings, store.manifest_dir())) {
        (void)state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
            for (auto& path : engine.recover_interrupted_captures(folder)) result.recovered.push_back(path.string());
            return {};
        });
    } else {
        log("[session] project folder outside the project root, not searched for interrupted recordings: {}",
            folder.string());
    }
    result.manifest_problems = manifest.damage.problems;
    for (const auto& problem : manifest.damage.problems) log("[session] manifest of {}: {}", project.text(), problem);
    // Only what is surely gone leaves the manifest: a take inside the project's folder while
    // that folder can be read, from a manifest read without loss. An unplugged drive or a
    // damaged manifest loses nothing.
    bool can_prune = !manifest.damage.lossy && folder_readable(folder);
    std::vector<std::string> gone;
    for (const auto& take : manifest.takes) {
        if (!take_file_exists(take.wav_path)) {
            if (can_prune && is_within(take.wav_path, folder)) {
                log("[session] WAV not found, removing from manifest: {}", take.wav_path);
                gone.push_back(take.take_id);
            } else {
                log("[session] WAV not reachable, kept in the manifest: {}", take.wav_path);
            }
            result.missing.push_back({take.take_id, take.track_id});
            continue;
        }
        // One damaged take does not keep the others from the project.
        if (auto loaded = load_take_into_engine(state, take); !loaded) {
            if (loaded.error() == kEngineNotInitialized) return std::unexpected(loaded.error());
            log("[session] take {} not loaded: {}", take.take_id, loaded.error());
            result.failed.push_back({take.take_id, take.track_id, loaded.error()});
        }
    }
    if (!gone.empty()) {
        // Pruning is best-effort: the answer says what is missing either way.
        (void)store.change_manifest(project, [&](ProjectManifest& current) {
            std::erase_if(current.takes, [&](const LocalTake& t) { return std::ranges::find(gone, t.take_id) != gone.end(); });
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
