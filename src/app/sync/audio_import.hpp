// Bringing an outside audio file into a track (WAV, FLAC or Ogg Opus from a path; WAV as
// bytes): stored in the recording folder under a new take id as a WAV at the project's rate,
// with its peaks, and handed to the engine.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/core/audio_state.hpp"
#include "app/json/json.hpp"

namespace vorlane {

struct ImportAudioArgs {
    std::string track_id;
    std::optional<std::string> file_path;   // wins when both are given
    std::optional<std::string> file_bytes;  // the file in standard base64
    uint32_t project_sample_rate = 0;
    std::optional<uint64_t> peak_bins;      // 4000 when absent
};

// The `ImportAudioResponse`: take_id, peaks, peaks_l, peaks_r, duration_ms, duration_frames,
// sample_rate, channels, wav_path. The take is not added to the manifest: the caller does that.
std::expected<Json, std::string> import_audio_file(AudioState& state, const ImportAudioArgs& args);

}  // namespace vorlane
