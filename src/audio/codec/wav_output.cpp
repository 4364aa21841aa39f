/*
 * Creates a WAV file and writes samples into it in pieces. `create` checks the format, opens a
 * `PendingFile` and gives its descriptor to libsndfile while holding the shared open lock.
 * `write_integers` and `write_floats` feed samples in: integer samples are shifted into
 * left-justified 32-bit values through the reused `justified_` buffer, while float files go
 * straight to libsndfile. `finish` brings the header up to date, closes libsndfile and only then
 * commits the pending file. If any step before the commit fails, the file is left uncommitted.
 */
#include "audio/codec/wav_output.hpp"

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <utility>

#include "audio/codec/pcm.hpp"
#include "audio/codec/sndfile_lock.hpp"
#include "base/pending_file.hpp"

namespace vorlane {
namespace {

// Frames handed to libsndfile at a time.
constexpr size_t kPieceFrames = 8192;

// Rounds the depth up to whole bytes. For example, 12 bits gives (12+7)/8 = 2, so PCM_16, and 20
// bits gives 3, so PCM_24. `create` refuses 0 and anything above 32, so the default case only sees
// 4-byte depths (25 to 32 bits).
int subformat(const WavFormat& format) {
    if (format.is_float) return SF_FORMAT_FLOAT;
    switch ((format.bits_per_sample + 7) / 8) {
    case 1: return SF_FORMAT_PCM_U8;
    case 2: return SF_FORMAT_PCM_16;
    case 3: return SF_FORMAT_PCM_24;
    default: return SF_FORMAT_PCM_32;
    }
}

}  // namespace

struct WavOutput::Handle {
    PendingFile file;
    SNDFILE* sound = nullptr;  // writes through `file`'s descriptor

    explicit Handle(PendingFile pending) : file(std::move(pending)) {}
    // `sf_close` runs in the destructor body, before the `file` member is destroyed, so libsndfile
    // is finished with the descriptor before `file` is destroyed.
    ~Handle() {
        if (sound) sf_close(sound);
    }
};

WavOutput::WavOutput(std::unique_ptr<Handle> handle, const WavFormat& format)
    : handle_(std::move(handle)), format_(format) {}
WavOutput::WavOutput(WavOutput&&) noexcept = default;
WavOutput& WavOutput::operator=(WavOutput&&) noexcept = default;
WavOutput::~WavOutput() = default;

std::expected<WavOutput, std::string> WavOutput::create(const std::filesystem::path& path, const WavFormat& format) {
    // Integer depths of 1 to 32 bits are accepted; a float format must be exactly 32 bits.
    if (format.bits_per_sample == 0 || format.bits_per_sample > 32 || (format.is_float && format.bits_per_sample != 32)) {
        return std::unexpected(fmt::format("unsupported bits per sample: {}", format.bits_per_sample));
    }
    auto pending = PendingFile::create(path);
    if (!pending) return std::unexpected(std::move(pending.error()));
    auto handle = std::make_unique<Handle>(std::move(*pending));

    SF_INFO info{};
    info.samplerate = static_cast<int>(format.sample_rate);
    info.channels = format.channels;
    info.format = SF_FORMAT_WAV | subformat(format);
    {
        // Opens through libsndfile are serialised with every other caller of `sndfile_open_lock`,
        // and the reader's opens are among them.
        std::lock_guard lock(sndfile_open_lock());
        handle->sound = sf_open_fd(handle->file.fd(), SFM_WRITE, &info, SF_FALSE);
        // `sf_strerror(nullptr)` reports the last failed open, so it is read while the lock is
        // still held. Returning here destroys `handle` while `sound` is still null, so nothing is
        // closed.
        if (!handle->sound) return std::unexpected(std::string(sf_strerror(nullptr)));
    }
    // Plain files: no PEAK chunk for float data.
    sf_command(handle->sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return WavOutput(std::move(handle), format);
}

template <typename Sample, typename Justify>
std::expected<void, std::string> WavOutput::write_justified(std::span<const Sample> samples, Justify justify) {
    // libsndfile takes whole frames per call.
    const size_t piece = kPieceFrames * format_.channels;
    // Sized once for this call, to at most one piece (for example 8192 × 2 = 16384 samples for
    // stereo), then reused for every piece.
    justified_.resize(std::min(samples.size(), piece));
    while (!samples.empty()) {
        size_t n = std::min(samples.size(), piece);
        std::transform(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(n), justified_.begin(), justify);
        // The count is in samples, not frames. Because both `piece` and the caller's span are
        // whole frames, each call hands libsndfile whole frames.
        sf_count_t written = sf_write_int(handle_->sound, justified_.data(), static_cast<sf_count_t>(n));
        // A short write ends the call, and the pieces already written stay in the file.
        if (written != static_cast<sf_count_t>(n)) return std::unexpected(std::string(sf_strerror(handle_->sound)));
        samples = samples.subspan(n);
    }
    return {};
}

std::expected<void, std::string> WavOutput::write_integers(std::span<const int32_t> samples) {
    // libsndfile takes integers left-justified in 32 bits whatever the file's depth.
    const int shift = 32 - format_.bits_per_sample;
    return write_justified(samples, [shift](int32_t sample) {
        return static_cast<int32_t>(static_cast<uint32_t>(sample) << shift);
    });
}

std::expected<void, std::string> WavOutput::write_floats(std::span<const float> samples) {
    if (format_.is_float) {
        const auto count = static_cast<sf_count_t>(samples.size());
        if (sf_write_float(handle_->sound, samples.data(), count) != count) {
            return std::unexpected(std::string(sf_strerror(handle_->sound)));
        }
        return {};
    }
    // Only 24-bit integer files take floats; any other integer depth is refused before anything is
    // written.
    if (format_.bits_per_sample != 24) {
        return std::unexpected(fmt::format("float samples in a {}-bit file", format_.bits_per_sample));
    }
    // Converted here, not by libsndfile, which rounds where takes truncate.
    return write_justified(samples, [](float sample) {
        // The 24-bit value from `to_pcm24` is shifted up by 8 into the 32-bit container that
        // libsndfile expects.
        return static_cast<int32_t>(static_cast<uint32_t>(to_pcm24(sample)) << 8);
    });
}

std::expected<void, std::string> WavOutput::finish() {
    // Write the final chunk sizes now, where a failed write shows in sf_error; then sf_close,
    // which reports its own.
    sf_command(handle_->sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (sf_error(handle_->sound) != SF_ERR_NO_ERROR) return std::unexpected(std::string(sf_strerror(handle_->sound)));
    // `exchange` nulls `sound` first, so the `Handle` destructor never closes it a second time,
    // even when the close fails.
    const int closed = sf_close(std::exchange(handle_->sound, nullptr));
    if (closed != SF_ERR_NO_ERROR) return std::unexpected(std::string(sf_error_number(closed)));
    // The commit is reached only after the header update and the close have both succeeded.
    return handle_->file.commit();
}

}  // namespace vorlane
