// Reads the samples of a RIFF/WAVE file in order, from a path or from bytes in memory:
// integer PCM of 8, 16, 24 or 32 bits and 32-bit IEEE float, with plain or extensible
// format chunks. A data chunk that runs past the end of the file is refused rather than
// read short. Errors are the reader's descriptions, "cannot read file: {}" with the
// system's text where the file itself fails; callers add their own context.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "audio/codec/wav_format.hpp"

namespace vorlane {

class WavReader {
public:
    static std::expected<WavReader, std::string> open(const std::filesystem::path& path);
    // `bytes` must outlive the reader.
    static std::expected<WavReader, std::string> open(std::span<const uint8_t> bytes);

    WavReader(WavReader&&) noexcept;
    WavReader& operator=(WavReader&&) noexcept;
    ~WavReader();

    const WavFormat& format() const { return format_; }
    uint64_t frames() const { return frames_; }

    // Fill `out` (a whole number of frames) with the next samples and return how many were
    // read, fewer only where the data ends. `read_integers` is for integer data and gives
    // each sample as stored, sign-extended to 32 bits (8-bit data re-centred on 0);
    // `read_floats` gives float data unchanged and integer data divided by 2^(bits - 1),
    // exactly (16-bit -32768 is -1.0).
    std::expected<size_t, std::string> read_integers(std::span<int32_t> out);
    std::expected<size_t, std::string> read_floats(std::span<float> out);
    // Positions the next read at `frame` (at most the end of the data), so playback can
    // resume mid-file without reading its way there.
    void seek(uint64_t frame);

private:
    struct Handle;
    explicit WavReader(std::unique_ptr<Handle> handle);
    static std::expected<WavReader, std::string> open_from(std::unique_ptr<Handle> handle);
    std::expected<size_t, std::string> checked_count(int64_t count, size_t requested);

    std::unique_ptr<Handle> handle_;
    WavFormat format_;
    uint64_t frames_ = 0;
    uint64_t frames_read_ = 0;
};

}  // namespace vorlane
