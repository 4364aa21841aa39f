#include "app/takes/take_placement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>

#include "app/store/file_io.hpp"
#include "app/store/folders.hpp"
#include "app/store/manifest.hpp"
#include "app/store/move_file.hpp"
#include "app/store/names.hpp"
#include "app/takes/local_takes.hpp"
#include "audio/codec/wav.hpp"
#include "audio/codec/wav_reader.hpp"
#include "base/log.hpp"

namespace fs = std::filesystem;

namespace vorlane {
namespace {

// Bins of the overview peaks read from a take file that arrives without them.
constexpr size_t kTakePeakBins = 4000;


// Best-effort: the engine streams a loaded take from the path it opened, so it learns where
// the take went. No engine, a poisoned lock or a track id that is not a UUID change nothing.
void tell_engine_take_moved(AudioState& state, const std::string& track_id, const std::string& path) {
    auto track = Uuid::parse(track_id);
    if (!track) return;
    (void)state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        engine.update_track_path(*track, path);
        return {};
    });
}

// The first name, counting on from `take_number`, under which no file lies in the track folder:
// a take removed from the manifest keeps its audio, and is never overwritten.
std::expected<fs::path, std::string> free_take_path(const fs::path& track_dir, uint32_t take_number,
                                                    const std::function<std::string(uint32_t)>& file_name) {
    for (uint64_t n = take_number; n <= std::numeric_limits<uint32_t>::max(); ++n) {
        auto path = track_dir / file_name(static_cast<uint32_t>(n));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) return path;
    }
    return std::unexpected(fmt::format("move WAV: {}", std::make_error_code(std::errc::file_exists).message()));
}

// A take put in the manifest in memory, and what it replaced, so that it can be taken back.
struct PutTake {
    size_t index = 0;
    std::optional<LocalTake> replaced;
};

// `put_take`, remembering the record it replaced.
PutTake put_undoably(ProjectManifest& manifest, LocalTake take) {
    PutTake put;
    auto it = std::ranges::find(manifest.takes, take.take_id, &LocalTake::take_id);
    if (it != manifest.takes.end()) {
        put.index = static_cast<size_t>(it - manifest.takes.begin());
        put.replaced = std::move(*it);
        manifest.takes.erase(it);
    }
    put_take(manifest, std::move(take));
    return put;
}

void take_back(ProjectManifest& manifest, PutTake put) {
    manifest.takes.pop_back();
    if (put.replaced) manifest.takes.insert(manifest.takes.begin() + static_cast<ptrdiff_t>(put.index), std::move(*put.replaced));
}

}  // namespace

std::expected<void, std::string> bring_into_project(const fs::path& from, const fs::path& to,
                                                    const fs::path& recording_dir) {
    auto brought = is_within(from, recording_dir) ? move_file_no_replace(from, to) : copy_file_no_replace(from, to);
    if (!brought) return std::unexpected(fmt::format("move WAV: {}", brought.error().message()));
    return {};
}

std::expected<bool, std::string> finish_placement(const LocalTake& take, const fs::path& recording_dir) {
    if (!take.moved_from) return false;
    if (!take_file_exists(take.wav_path) && take_file_exists(*take.moved_from)) {
        if (auto brought = bring_into_project(*take.moved_from, take.wav_path, recording_dir); !brought) {
            return std::unexpected(brought.error());
        }
        log("[session] finished bringing {} into the project as {}", *take.moved_from, take.wav_path);
    }
    return true;
}

std::expected<LocalTake, std::string> place_take(Store& store, AudioState& state, const ProjectId& project,
                                                 const TakeToPlace& request) {
    auto lock = store.lock_manifest(project);
    if (!lock) return std::unexpected(lock.error());
    auto manifest = store.load_manifest(project);
    auto recording_dir = store.project_recording_dir(project, manifest, store.load_settings());

    // The same take asked again: a retry of a save that a crash or a lost answer cut short. A
    // move the crash interrupted is finished; once the recording is no longer where the request
    // says and the take's file is there, the answer is the take as placed then. A record of a
    // file that is gone never replaces it.
    auto earlier = std::ranges::find(manifest.takes, request.take_id, &LocalTake::take_id);
    if (earlier != manifest.takes.end() && earlier->moved_from && fs::path(*earlier->moved_from) == request.wav_path) {
        if (auto finished = finish_placement(*earlier, recording_dir); !finished) return std::unexpected(finished.error());
    }
    if (earlier != manifest.takes.end() && !take_file_exists(request.wav_path) && take_file_exists(earlier->wav_path)) {
        if (earlier->moved_from) {
            earlier->moved_from.reset();
            if (auto saved = store.save_manifest(project, manifest); !saved) return std::unexpected(saved.error());
        }
        tell_engine_take_moved(state, earlier->track_id, earlier->wav_path);
        log("[session] saved take: {}", fs::path(earlier->wav_path).filename().string());
        return *earlier;
    }

    auto for_track = std::ranges::count(manifest.takes, request.track_id, &LocalTake::track_id);
    auto take_number = static_cast<uint32_t>(std::min<int64_t>(for_track + 1, std::numeric_limits<uint32_t>::max()));
    log("[session] save_local_take: track_id={} track_name={} take_number={} (total takes in manifest: {}, for "
        "this track: {})",
        request.track_id, request.track_name, take_number, manifest.takes.size(), for_track);

    LocalTake take;
    take.take_id = request.take_id;
    take.track_id = request.track_id;
    take.start_frame = request.start_frame;
    take.duration_frames = request.duration_frames;
    take.sample_rate = request.sample_rate;
    take.wav_path = request.wav_path;
    bool placing = take_file_exists(request.wav_path);
    // Read before anything moves, so a file that cannot be read is refused where it lies. A file
    // from outside the recording folder is copied in, and only when it is a WAV file.
    if (request.peaks) {
        take.peaks = *request.peaks;
        take.peaks_l = request.peaks_l.value_or(std::vector<float>{});
        take.peaks_r = request.peaks_r.value_or(std::vector<float>{});
        take.channels = request.channels;
        take.duration_ms = duration_ms(request.duration_frames, request.sample_rate);
        if (placing && !is_within(request.wav_path, recording_dir)) {
            if (auto wav = WavReader::open(request.wav_path); !wav) {
                return std::unexpected(fmt::format("load WAV metadata: {}", wav.error()));
            }
        }
    } else {
        auto metadata = WavFileMetadata::load(request.wav_path, kTakePeakBins);
        if (!metadata) return std::unexpected(fmt::format("load WAV metadata: {}", metadata.error().to_string()));
        take.peaks = std::move(metadata->peaks);
        take.peaks_l = std::move(metadata->peaks_l);
        take.peaks_r = std::move(metadata->peaks_r);
        take.channels = metadata->channels;
        take.duration_ms = duration_ms(metadata->duration_frames, metadata->sample_rate);
    }

    if (!request.project_name.empty()) manifest.project_name = request.project_name;
    if (request.bpm != 0) manifest.bpm = request.bpm;
    if (request.beats_per_bar != 0) manifest.time_sig = fmt::format("{}/4", request.beats_per_bar);
    if (request.sample_rate != 0) manifest.sample_rate = request.sample_rate;

    auto track_dir = recording_dir / track_folder_name(request.track_name);
    auto file_name = [&](uint32_t number) {
        return generate_take_filename(request.project_name, request.track_name, request.track_number,
                                      request.start_frame, number, request.sample_rate, request.bpm,
                                      request.beats_per_bar);
    };
    if (placing && fs::path(request.wav_path) != track_dir / file_name(take_number)) {
        if (auto created = create_dirs_synced(track_dir); !created) {
            return std::unexpected(fmt::format("create track dir: {}", created.error().message()));
        }
        auto destination = free_take_path(track_dir, take_number, file_name);
        if (!destination) return std::unexpected(destination.error());
        // The folder the first placed file went to stays the project's, whatever its name becomes.
        if (!manifest.project_dir) manifest.project_dir = recording_dir.string();
        // The record goes first, naming where the file comes from: a crash from here on leaves
        // the manifest enough to finish the move, at the next load or when this save is retried.
        take.wav_path = destination->string();
        take.moved_from = request.wav_path;
        auto put = put_undoably(manifest, take);
        if (auto saved = store.save_manifest(project, manifest); !saved) return std::unexpected(saved.error());
        if (auto brought = bring_into_project(request.wav_path, *destination, recording_dir); !brought) {
            // Nothing moved: the manifest goes back to what it was, the recording stays where it was.
            take_back(manifest, std::move(put));
            (void)store.save_manifest(project, manifest);
            return std::unexpected(brought.error());
        }
        tell_engine_take_moved(state, request.track_id, take.wav_path);
        take.moved_from.reset();
        manifest.takes.back().moved_from.reset();
        // The take is recorded either way: a failure here leaves the mark of a finished move,
        // which the next load clears.
        if (auto saved = store.save_manifest(project, manifest); !saved) {
            log("[session] take {} placed; clearing its placement mark failed: {}", take.take_id, saved.error());
        }
    } else {
        put_take(manifest, take);
        if (auto saved = store.save_manifest(project, manifest); !saved) return std::unexpected(saved.error());
    }
    log("[session] saved take: {}", fs::path(take.wav_path).filename().string());
    return take;
}

}  // namespace vorlane
