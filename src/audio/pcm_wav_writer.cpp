/*
 * Writes integer PCM WAV data through libsndfile into a descriptor owned by a PendingFile.
 * `create` chooses the container size and the left shift. `append` shifts samples into a reused
 * buffer in chunks. `finish` writes the header, closes the sound handle and commits the pending
 * file; after that the handle is null.
 */
#include "audio/pcm_wav_writer.hpp"

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>

#include "audio/sndfile_lock.hpp"

namespace vorlane {

struct PcmWavWriter::Handle {
    PendingFile file;
    SNDFILE* sound = nullptr;

    explicit Handle(PendingFile pending) : file(std::move(pending)) {}
    ~Handle() {
        if (sound) sf_close(sound);
    }
};

PcmWavWriter::PcmWavWriter(std::unique_ptr<Handle> handle, int shift) : handle_(std::move(handle)), shift_(shift) {}
PcmWavWriter::PcmWavWriter(PcmWavWriter&&) noexcept = default;
PcmWavWriter& PcmWavWriter::operator=(PcmWavWriter&&) noexcept = default;
PcmWavWriter::~PcmWavWriter() = default;

std::expected<PcmWavWriter, std::string> PcmWavWriter::create(const std::filesystem::path& path, uint32_t sample_rate,
                                                              uint16_t channels, uint16_t bits_per_sample) {
    if (bits_per_sample == 0 || bits_per_sample > 32) {
        return std::unexpected(fmt::format("unsupported bits per sample: {}", bits_per_sample));
    }
    auto pending = PendingFile::create(path);
    if (!pending) return std::unexpected(std::move(pending.error()));
    auto handle = std::make_unique<Handle>(std::move(*pending));

    // Rounds the depth up to whole bytes. For 20 bits, (20 + 7) / 8 * 8 = 24, so the data is
    // stored as PCM_24 with a shift of 12; 1 bit gives an 8-bit unsigned container with a shift of
    // 31.
    int container = (bits_per_sample + 7) / 8 * 8;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (container == 8    ? SF_FORMAT_PCM_U8
                                   : container == 16 ? SF_FORMAT_PCM_16
                                   : container == 24 ? SF_FORMAT_PCM_24
                                                     : SF_FORMAT_PCM_32);
    {
        std::lock_guard lock(sndfile_open_lock());
        // SF_FALSE leaves the descriptor open when libsndfile closes, so it stays with the pending
        // file. sf_strerror(nullptr), the library's text for the last failed open, is read before
        // the lock is released, so no other open made under the same lock can replace it.
        handle->sound = sf_open_fd(handle->file.fd(), SFM_WRITE, &info, SF_FALSE);
        if (!handle->sound) return std::unexpected(std::string(sf_strerror(nullptr)));
    }
    return PcmWavWriter(std::move(handle), 32 - bits_per_sample);
}

std::expected<void, std::string> PcmWavWriter::append(std::span<const int32_t> samples) {
    // libsndfile takes integers left-justified in 32 bits whatever the file's depth.
    constexpr size_t kChunk = 32768;
    justified_.resize(std::min(samples.size(), kChunk));
    while (!samples.empty()) {
        size_t n = std::min(samples.size(), kChunk);
        for (size_t i = 0; i < n; ++i) {
            // Shifted as an unsigned value, so negative samples move as plain bit patterns. With a
            // shift of 12, the 20-bit maximum 0x7FFFF becomes 0x7FFFF000.
            justified_[i] = static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << shift_);
        }
        sf_count_t written = sf_write_int(handle_->sound, justified_.data(), static_cast<sf_count_t>(n));
        if (written != static_cast<sf_count_t>(n)) return std::unexpected(std::string(sf_strerror(handle_->sound)));
        samples = samples.subspan(n);
    }
    return {};
}

std::expected<void, std::string> PcmWavWriter::finish() {
    // Write the final chunk sizes now: sf_close would do it too, but without reporting a
    // failed write.
    sf_command(handle_->sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (sf_error(handle_->sound) != SF_ERR_NO_ERROR) return std::unexpected(std::string(sf_strerror(handle_->sound)));
    sf_close(handle_->sound);
    // Cleared so that Handle's destructor does not close the same handle a second time.
    handle_->sound = nullptr;
    return handle_->file.commit();
}

}  // namespace vorlane
