// Sequential float reading of a WAV file for playback streaming.
//
// Integer PCM of 8 to 32 bits becomes v ÷ 2^(bits−1); float data is passed through as read.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace vorlane {

struct WavOpenError {
    enum class Stage { Open, Header };
    Stage stage;
    std::string text;  // the system's or the reader's own description
};

class WavSource {
public:
    static std::expected<WavSource, WavOpenError> open(const std::filesystem::path& path);

    WavSource(WavSource&& other) noexcept : file_(std::exchange(other.file_, nullptr)), info_(other.info_) {}
    WavSource& operator=(WavSource&& other) noexcept;
    WavSource(const WavSource&) = delete;
    WavSource& operator=(const WavSource&) = delete;
    ~WavSource();

    uint16_t channels() const { return static_cast<uint16_t>(info_.channels); }
    uint64_t frames() const { return static_cast<uint64_t>(info_.frames); }
    uint32_t sample_rate() const { return static_cast<uint32_t>(info_.samplerate); }

    // Positions the next read at `frame` (at most the file's end).
    void seek(uint64_t frame);
    // Fills `out` (a whole number of frames) with the next samples; whatever cannot be read
    // (a truncated or damaged file) becomes 0.0.
    void read(std::span<float> out);

private:
    WavSource(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
    SNDFILE* file_;
    SF_INFO info_;
};

}  // namespace vorlane
