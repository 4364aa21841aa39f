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
#include "base/log.hpp"

namespace fs = std::filesystem;

namespace vorlane {
namespace {

// Bins of the overview peaks read from a take file that arrives without them.
constexpr size_t kTakePeakBins = 4000;

// "duration_ms" from a frame count and rate: truncated, 0 without a rate, saturating.
uint64_t duration_ms(uint64_t frames, uint32_t sample_rate) {
    if (sample_rate == 0) return 0;
    double ms = static_cast<double>(frames) / sample_rate * 1000.0;
    constexpr double kMax = static_cast<double>(std::numeric_limits<uint64_t>::max());
    if (!(ms > 0)) return 0;
    return ms >= kMax ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ms);
}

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

struct PlacedTake {
    std::string path;       // where the take's file is now
    std::string file_name;  // the name generated for it
    bool moved = false;
};

// Moves the recording into its track folder under the take's generated name. A name already
// taken by another file (a take removed from the manifest keeps its audio) is never
// overwritten: the take number counts on to the first free name.
std::expected<PlacedTake, std::string> place_take_file(const std::string& wav_path, const fs::path& track_dir,
                                                       uint32_t take_number,
                                                       const std::function<std::string(uint32_t)>& file_name) {
    if (!take_file_exists(wav_path)) return PlacedTake{wav_path, file_name(take_number), false};
    for (uint64_t n = take_number; n <= std::numeric_limits<uint32_t>::max(); ++n) {
        auto name = file_name(static_cast<uint32_t>(n));
        auto destination = track_dir / name;
        if (fs::path(wav_path) == destination) return PlacedTake{wav_path, name, false};
        auto moved = move_file_no_replace(wav_path, destination);
        if (moved) return PlacedTake{destination.string(), name, true};
        if (moved.error() != std::errc::file_exists) {
            return std::unexpected(fmt::format("move WAV: {}", moved.error().message()));
        }
    }
    return std::unexpected(fmt::format("move WAV: {}", std::make_error_code(std::errc::file_exists).message()));
}

}  // namespace

std::expected<LocalTake, std::string> place_take(Store& store, AudioState& state, const ProjectId& project,
                                                 const TakeToPlace& request) {
    auto lock = store.lock_manifests();
    if (!lock) return std::unexpected(lock.error());
    auto manifest = store.load_manifest(project);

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
    // Read before anything moves, so a file that cannot be read is refused where it lies.
    if (request.peaks) {
        take.peaks = *request.peaks;
        take.peaks_l = request.peaks_l.value_or(std::vector<float>{});
        take.peaks_r = request.peaks_r.value_or(std::vector<float>{});
        take.channels = request.channels;
        take.duration_ms = duration_ms(request.duration_frames, request.sample_rate);
    } else {
        auto metadata = WavFileMetadata::load(request.wav_path, kTakePeakBins);
        if (!metadata) return std::unexpected(fmt::format("load WAV metadata: {}", metadata.error().to_string()));
        take.peaks = std::move(metadata->peaks);
        take.peaks_l = std::move(metadata->peaks_l);
        take.peaks_r = std::move(metadata->peaks_r);
        take.channels = metadata->channels;
        take.duration_ms = duration_ms(metadata->duration_frames, metadata->sample_rate);
    }

    auto track_dir =
        store.project_recording_dir(project, manifest, store.load_settings()) / track_folder_name(request.track_name);
    if (auto created = create_dirs_synced(track_dir); !created) {
        return std::unexpected(fmt::format("create track dir: {}", created.error().message()));
    }
    auto placed = place_take_file(request.wav_path, track_dir, take_number, [&](uint32_t number) {
        return generate_take_filename(request.project_name, request.track_name, request.track_number,
                                      request.start_frame, number, request.sample_rate, request.bpm,
                                      request.beats_per_bar);
    });
    if (!placed) return std::unexpected(placed.error());
    if (placed->moved) tell_engine_take_moved(state, request.track_id, placed->path);
    take.wav_path = placed->path;

    if (!request.project_name.empty()) manifest.project_name = request.project_name;
    if (request.bpm != 0) manifest.bpm = request.bpm;
    if (request.beats_per_bar != 0) manifest.time_sig = fmt::format("{}/4", request.beats_per_bar);
    if (request.sample_rate != 0) manifest.sample_rate = request.sample_rate;
    put_take(manifest, take);
    if (auto saved = store.save_manifest(project, manifest); !saved) {
        // Without its manifest entry the take would be lost to the application: put the
        // recording back where the interface knows it.
        if (placed->moved && move_file_no_replace(placed->path, request.wav_path)) {
            tell_engine_take_moved(state, request.track_id, request.wav_path);
        }
        return std::unexpected(saved.error());
    }
    log("[session] saved take: {}", placed->file_name);
    return take;
}

}  // namespace vorlane
