// WAV files read whole into memory as normalised floats, and their overview peaks; a
// take's metadata reads its peaks without holding the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "audio/codec/audio_error.hpp"

namespace vorlane {

struct WavFile {
    // Interleaved by frame. Integer data is divided by 2^(bits-1), so 16-bit -32768 is
    // exactly -1.0; float data is kept as stored, values beyond ±1.0 included.
    std::vector<float> samples;
    uint32_t sample_rate = 0;
    uint16_t channels = 0;

    // Errors are `InvalidWav`; a file that cannot be read carries "cannot read file: {}".
    static std::expected<WavFile, AudioError> load(const std::filesystem::path& path);
    static std::expected<WavFile, AudioError> load_from_bytes(std::span<const uint8_t> bytes);

    // `num_bins` absolute peaks over all channels. Bin i covers frames
    // [floor(i * f), floor((i + 1) * f)) with f = frames / num_bins, at least 1, so with more
    // bins than frames the trailing bins are 0. NaN samples never count. Empty when
    // `num_bins` is 0 or there are no samples.
    std::vector<float> peak_data(size_t num_bins) const;
    // The same bins for channel 0 and channel 1 (channel 0 twice for a mono file).
    std::pair<std::vector<float>, std::vector<float>> peak_data_stereo(size_t num_bins) const;
};

// What is kept about a take without its samples.
// Peak bins beyond this many are more than any waveform view can show, and each costs
// memory three times over.
inline constexpr size_t kMaxPeakBins = 1'000'000;

struct WavFileMetadata {
    std::vector<float> peaks;
    std::vector<float> peaks_l;
    std::vector<float> peaks_r;
    uint64_t duration_frames = 0;
    uint32_t sample_rate = 0;
    uint16_t channels = 0;

    // The peaks of `WavFile::load` then `peak_data` and `peak_data_stereo`, and its errors,
    // with the file read a block at a time: the memory it needs does not grow with the take.
    static std::expected<WavFileMetadata, AudioError> load(const std::filesystem::path& path, size_t num_bins);
};

// A take's "duration_ms": frames ÷ rate × 1000 in 64-bit floating point, truncated and
// saturating; 0 at rate 0.
uint64_t duration_ms(uint64_t frames, uint32_t sample_rate);

}  // namespace vorlane
