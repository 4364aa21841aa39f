// The take writer: recorded samples become the take's 24-bit WAV file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/codec/audio_error.hpp"
#include "audio/codec/wav_output.hpp"

namespace vorlane {

// A take file filled piece by piece, so a take need not be held in memory: float samples
// are stored as 24-bit PCM (see `to_pcm24`), and the file appears at its path only when
// `finish` succeeds. Errors are `Other`: "failed to create WAV: {}", "WAV write error: {}",
// "WAV finalize error: {}".
class TakeFileWriter {
public:
    static std::expected<TakeFileWriter, AudioError> create(const std::filesystem::path& path, uint32_t sample_rate,
                                                            uint16_t channels);
    // Interleaved samples, a whole number of frames.
    std::expected<void, AudioError> append(std::span<const float> samples);
    std::expected<void, AudioError> finish();

private:
    explicit TakeFileWriter(WavOutput file) : file_(std::move(file)) {}
    WavOutput file_;
};

// One take recorded in memory.
struct WavWriter {
    std::vector<float> samples;  // interleaved
    std::filesystem::path path;
    uint32_t sample_rate = 0;
    uint16_t channels = 0;

    // Writes the samples after the first `trim_frames` frames (none when the trim reaches
    // the end) through a `TakeFileWriter` and returns the path written.
    std::expected<std::string, AudioError> finish_trimmed(uint64_t trim_frames) const;
};

}  // namespace vorlane
