/*
 * Imports an audio file into a track. A new v4 UUID becomes the take id, and the file is stored as
 * "{take_id}.wav" at the project rate in the engine's recording folder. Its metadata and peaks are
 * then read back from that stored file, and the engine loads it into the parsed track. Each step
 * that fails returns its message and ends the import; a WAV already stored stays in the folder.
 */
#include "app/sync/audio_import.hpp"

#include <filesystem>

#include "app/core/command_args.hpp"
#include "audio/codec/audio_file.hpp"
#include "audio/codec/resample_wav.hpp"
#include "audio/codec/wav.hpp"
#include "audio/codec/wav_reader.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/pending_file.hpp"
#include "base/uuid.hpp"

namespace vorlane {
namespace {

constexpr size_t kDefaultPeakBins = 4000;

// Where the engine records, or the folder it starts with when there is no engine.
std::filesystem::path import_folder(AudioState& state) {
    // Any error from with_engine, as when there is no engine, falls back to a folder under the
    // system's temporary directory.
    auto folder = state.with_engine([](AudioEngine& engine) -> std::expected<std::filesystem::path, std::string> {
        return engine.recording_dir();
    });
    return folder ? *folder : std::filesystem::temp_directory_path() / "vorlane_recordings";
}

std::expected<void, std::string> store_from_bytes(const std::string& base64, const std::filesystem::path& destination,
                                                  uint32_t rate) {
    auto bytes = decode_base64(base64);
    if (!bytes) return std::unexpected(fmt::format("invalid base64: {}", bytes.error()));
    auto reader = WavReader::open(std::span<const uint8_t>(*bytes));
    if (!reader) return std::unexpected(AudioError::invalid_wav(reader.error()).to_string());
    // A WAV at another rate is resampled straight into `destination`. One already at the project
    // rate is saved as its original bytes, with no decode and re-encode.
    if (reader->format().sample_rate != rate) return resample_wav_to_file(*reader, destination, rate);
    auto file = PendingFile::create(destination);
    std::expected<void, std::string> saved = file ? file->write_all(*bytes) : std::unexpected(file.error());
    if (saved) saved = file->commit();
    if (!saved) return std::unexpected(fmt::format("failed to save imported WAV: {}", saved.error()));
    return {};
}

}  // namespace

std::expected<Json, std::string> import_audio_file(AudioState& state, const ImportAudioArgs& args) {
    uint64_t bins = args.peak_bins.value_or(kDefaultPeakBins);
    // Checked before any folder or file is made; without peak_bins the 4000 default is used.
    if (bins > kMaxPeakBins) return std::unexpected(fmt::format("peakBins {} is more than {}", bins, kMaxPeakBins));
    std::string take_id = Uuid::new_v4().to_string();
    auto folder = import_folder(state);
    std::error_code ec;
    // The error_code overload turns a failure into a message instead of an exception; a folder
    // that already exists is not an error.
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("failed to create recording dir: {}", ec.message()));
    auto destination = folder / (take_id + ".wav");

    std::expected<void, std::string> stored;
    // Exceptions from either store path become "import task failed: {}" rather than propagating to
    // the caller.
    try {
        if (args.file_path) {
            stored = store_audio_file_at_rate(*args.file_path, destination, args.project_sample_rate);
        } else if (args.file_bytes) {
            stored = store_from_bytes(*args.file_bytes, destination, args.project_sample_rate);
        } else {
            return std::unexpected("either file_path or file_bytes must be provided");
        }
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("import task failed: {}", e.what()));
    }
    if (!stored) return std::unexpected(stored.error());

    std::expected<WavFileMetadata, AudioError> metadata = std::unexpected(AudioError::other("not read"));
    try {
        // The peaks come from the stored WAV, so they describe the file at the project rate that
        // the engine loads.
        metadata = WavFileMetadata::load(destination, static_cast<size_t>(bins));
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("peak computation failed: {}", e.what()));
    }
    if (!metadata) return std::unexpected(metadata.error().to_string());

    // The track id is parsed only at this point, so a bad id fails after the WAV has already been
    // stored.
    auto track = parse_track_id(args.track_id);
    if (!track) return std::unexpected(track.error());
    auto loaded = state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        if (auto done = engine.load_track_from_file(*track, destination, 0); !done) {
            return std::unexpected(done.error().to_string());
        }
        return {};
    });
    if (!loaded) return std::unexpected(loaded.error());
    log("[audio] imported {} into track {}: {}ch, {}Hz, {} frames, saved to {}", take_id, args.track_id,
        metadata->channels, metadata->sample_rate, metadata->duration_frames, destination.string());

    return Json{{"take_id", take_id},
                {"peaks", metadata->peaks},
                {"peaks_l", metadata->peaks_l},
                {"peaks_r", metadata->peaks_r},
                {"duration_ms", duration_ms(metadata->duration_frames, metadata->sample_rate)},
                {"duration_frames", metadata->duration_frames},
                {"sample_rate", metadata->sample_rate},
                {"channels", metadata->channels},
                {"wav_path", destination.string()}};
}

}  // namespace vorlane
