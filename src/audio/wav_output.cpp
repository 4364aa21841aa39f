/*
 * Opens a libsndfile writer on a StagedFile's descriptor. Samples are written as floats directly,
 * or converted to 24-bit integers in fixed-size blocks. `finish` closes the writer before
 * committing, so the header is complete before the rename.
 */
#include "audio/wav_output.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorlane {

std::expected<WavOutput, std::string> WavOutput::create(const std::filesystem::path& destination,
                                                        WavSampleFormat format, uint16_t channels,
                                                        uint32_t sample_rate) {
    auto staged = StagedFile::create(destination);
    if (!staged) return std::unexpected(staged.error());
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (format == WavSampleFormat::Pcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
    // SF_FALSE keeps libsndfile from closing the descriptor, which StagedFile closes in commit. On
    // failure, staged goes out of scope and its temporary is unlinked.
    std::unique_ptr<SNDFILE, Close> file(sf_open_fd(staged->fd(), SFM_WRITE, &info, SF_FALSE));
    if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
    // Plain files: no PEAK chunk for float data.
    sf_command(file.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return WavOutput(std::move(*staged), std::move(file), format);
}

std::expected<void, std::string> WavOutput::write(std::span<const float> samples) {
    if (format_ == WavSampleFormat::Float32) {
        const auto count = static_cast<sf_count_t>(samples.size());
        if (sf_write_float(file_.get(), samples.data(), count) != count) {
            return std::unexpected(std::string(sf_strerror(file_.get())));
        }
        return {};
    }
    // The writer takes 24-bit samples in the top bits of 32-bit integers.
    std::array<int, 8192> block;
    while (!samples.empty()) {
        const size_t n = std::min(samples.size(), block.size());
        for (size_t i = 0; i < n; ++i) {
            const float x = samples[i];
            const float clamped = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
            // For 0.5: 0.5 × 8388607 truncates to 4194303, and × 256 places it in the top 24 bits
            // as 1073741568. −1.0 gives −8388607 × 256, so −2^23 itself is never written.
            block[i] = static_cast<int>(clamped * 8388607.0f) * 256;
        }
        if (sf_write_int(file_.get(), block.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
            return std::unexpected(std::string(sf_strerror(file_.get())));
        }
        samples = samples.subspan(n);
    }
    return {};
}

std::expected<void, std::string> WavOutput::finish() {
    // Released first so the Close deleter does not run on the same handle again. If the close
    // fails, staged_ is never committed, and its temporary is removed when the WavOutput is
    // destroyed.
    if (const int error = sf_close(file_.release()); error != SF_ERR_NO_ERROR) {
        return std::unexpected(std::string(sf_error_number(error)));
    }
    return staged_.commit();
}

}  // namespace vorlane
