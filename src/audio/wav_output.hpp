// Writes a WAV file through a temporary sibling that replaces the destination only once the
// header is final, so a failed conversion never leaves a partial WAV in its place.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "audio/staged_file.hpp"

namespace vorlane {

enum class WavSampleFormat {
    // Samples clamped to −1.0…+1.0 and scaled by 2^23 − 1, truncated toward zero; NaN is 0.
    Pcm24,
    Float32,
};

class WavOutput {
public:
    // Errors here and below are the cause alone (the system's or the writer's text).
    static std::expected<WavOutput, std::string> create(const std::filesystem::path& destination,
                                                        WavSampleFormat format, uint16_t channels,
                                                        uint32_t sample_rate);

    // Appends interleaved samples, whole frames.
    std::expected<void, std::string> write(std::span<const float> samples);
    // Completes the header and moves the file into place.
    std::expected<void, std::string> finish();

private:
    struct Close {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };
    WavOutput(StagedFile staged, std::unique_ptr<SNDFILE, Close> file, WavSampleFormat format)
        : staged_(std::move(staged)), file_(std::move(file)), format_(format) {}

    StagedFile staged_;  // outlives `file_`, which writes through its descriptor
    std::unique_ptr<SNDFILE, Close> file_;
    WavSampleFormat format_;
};

}  // namespace vorlane
