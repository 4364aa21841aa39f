/*
 * Opens a WAV file through libsndfile and streams it as interleaved floats. `open` checks the
 * container, sample encoding and channel count, then switches integer data to normalised floats.
 * It returns a move-only WavSource that owns the SNDFILE handle and closes it when destroyed.
 * `seek` and `read` then move through the frames, and reads past the end come back as silence.
 */
#include "audio/wav_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vorlane {
namespace {

bool is_wav_container(int format) {
    int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

bool is_supported_encoding(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::expected<WavSource, WavOpenError> WavSource::open(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor out of any child process this one starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(WavOpenError{WavOpenError::Stage::Open, std::system_category().message(errno)});
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr) {
        return std::unexpected(WavOpenError{WavOpenError::Stage::Header, sf_strerror(nullptr)});
    }
    // Built before the checks so that each early return below closes the handle through the
    // destructor.
    WavSource source(file, info);
    if (!is_wav_container(info.format)) {
        return std::unexpected(WavOpenError{WavOpenError::Stage::Header, "not a RIFF/WAVE file"});
    }
    if (!is_supported_encoding(info.format)) {
        return std::unexpected(
            WavOpenError{WavOpenError::Stage::Header, "unsupported sample format (integer PCM or float expected)"});
    }
    // channels() narrows to uint16_t, so counts above 0xffff are refused here rather than
    // truncated.
    if (info.channels <= 0 || info.channels > 0xffff) {
        return std::unexpected(WavOpenError{WavOpenError::Stage::Header, "invalid channel count"});
    }
    // Integer data divided by 2^(bits−1), so full-scale negative is exactly −1.0.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    return source;
}

WavSource& WavSource::operator=(WavSource&& other) noexcept {
    if (this != &other) {
        if (file_ != nullptr) sf_close(file_);
        file_ = std::exchange(other.file_, nullptr);
        info_ = other.info_;
    }
    return *this;
}

WavSource::~WavSource() {
    if (file_ != nullptr) sf_close(file_);
}

void WavSource::seek(uint64_t frame) {
    // A frame past the end is clamped to frames(), so the next read returns only zeros.
    sf_seek(file_, static_cast<sf_count_t>(std::min(frame, frames())), SEEK_SET);
}

void WavSource::read(std::span<float> out) {
    // Whole frames only: a 1000-float span with 2 channels asks for 500 frames. If 300 arrive, 600
    // floats are filled and the last 400 set to 0.0. A count of 0 or below zeroes the whole span.
    auto wanted = static_cast<sf_count_t>(out.size() / static_cast<size_t>(info_.channels));
    sf_count_t got = sf_readf_float(file_, out.data(), wanted);
    size_t filled = got > 0 ? static_cast<size_t>(got) * static_cast<size_t>(info_.channels) : 0;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), 0.0f);
}

}  // namespace vorlane
