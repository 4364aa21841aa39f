// Reads a WAV file block by block as normalised 32-bit floats: integer samples divided by
// 2^(bits − 1), float samples as stored. Accepts integer PCM of 8 to 32 bits and 32-bit
// float data, with plain or extensible format chunks.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "audio/unique_fd.hpp"

namespace vorlane {

class WavSource {
public:
    // The error is the cause alone: "cannot read file: {}" with the system's text, or the
    // reader's description of a header it does not accept.
    static std::expected<WavSource, std::string> open(const std::filesystem::path& path);

    // Fills `samples` with up to samples.size() ÷ channels whole frames; returns the frames
    // read, 0 at the end of the data. The error is the reader's description.
    std::expected<size_t, std::string> read(std::span<float> samples);

    uint32_t sample_rate() const { return sample_rate_; }
    uint16_t channels() const { return channels_; }
    uint64_t frames() const { return frames_; }

private:
    struct Close {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };
    WavSource(UniqueFd fd, std::unique_ptr<SNDFILE, Close> file, const SF_INFO& info);

    UniqueFd fd_;  // outlives `file_`, which reads through it
    std::unique_ptr<SNDFILE, Close> file_;
    uint32_t sample_rate_;
    uint16_t channels_;
    uint64_t frames_;
};

}  // namespace vorlane
