// WAV files written in pieces: integer PCM of 1 to 32 bits or 32-bit float. The file is built
// under a temporary name beside its destination and appears there only when `finish`
// succeeds; a writer dropped before that leaves nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/codec/wav_format.hpp"

namespace vorlane {

class WavOutput {
public:
    // Integer depths that are not a whole number of bytes are stored in the next larger
    // container, shifted up so they keep their value relative to full scale; float files are
    // 32-bit. Errors here and below are the cause alone (the system's or the writer's text).
    static std::expected<WavOutput, std::string> create(const std::filesystem::path& path, const WavFormat& format);

    WavOutput(WavOutput&&) noexcept;
    WavOutput& operator=(WavOutput&&) noexcept;
    ~WavOutput();

    // Interleaved integers of the file's depth, a whole number of frames; integer files only.
    std::expected<void, std::string> write_integers(std::span<const int32_t> samples);
    // Interleaved floats, a whole number of frames: a float file keeps them as they are, a
    // 24-bit file stores them as `to_pcm24` converts them. Other depths take no floats.
    std::expected<void, std::string> write_floats(std::span<const float> samples);
    // Completes the header and puts the file at its path.
    std::expected<void, std::string> finish();

private:
    struct Handle;
    WavOutput(std::unique_ptr<Handle> handle, const WavFormat& format);
    // Writes each sample as `justify` turns it into a 32-bit integer, in pieces.
    template <typename Sample, typename Justify>
    std::expected<void, std::string> write_justified(std::span<const Sample> samples, Justify justify);

    std::unique_ptr<Handle> handle_;
    WavFormat format_;
    std::vector<int32_t> justified_;  // a piece of samples as libsndfile takes them
};

}  // namespace vorlane
