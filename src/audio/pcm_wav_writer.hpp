// Integer PCM WAV files written in pieces. The file is built under a temporary name beside
// its destination and appears there only when `finish` succeeds; a writer dropped before
// that leaves nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/pending_file.hpp"

namespace vorlane {

class PcmWavWriter {
public:
    // Depths that are not a whole number of bytes are stored in the next larger container,
    // shifted up so they keep their value relative to full scale. Errors are descriptions.
    static std::expected<PcmWavWriter, std::string> create(const std::filesystem::path& path, uint32_t sample_rate,
                                                           uint16_t channels, uint16_t bits_per_sample);

    PcmWavWriter(PcmWavWriter&&) noexcept;
    PcmWavWriter& operator=(PcmWavWriter&&) noexcept;
    ~PcmWavWriter();

    // Interleaved samples as integers of `bits_per_sample` bits, a whole number of frames.
    std::expected<void, std::string> append(std::span<const int32_t> samples);
    // Completes the header and puts the file at its path.
    std::expected<void, std::string> finish();

private:
    struct Handle;
    PcmWavWriter(std::unique_ptr<Handle> handle, int shift);

    std::unique_ptr<Handle> handle_;
    int shift_ = 0;
    std::vector<int32_t> justified_;
};

}  // namespace vorlane
