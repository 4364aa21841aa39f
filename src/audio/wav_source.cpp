#include "audio/wav_source.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

namespace vorlane {
namespace {

bool is_wav(const SF_INFO& info) {
    const int container = info.format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
}

bool is_supported_encoding(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return true;
    default: return false;
    }
}

}  // namespace

std::expected<WavSource, std::string> WavSource::open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected("cannot read file: " + std::generic_category().message(errno));
    SF_INFO info{};
    std::unique_ptr<SNDFILE, Close> file(sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE));
    if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
    if (!is_wav(info)) return std::unexpected(std::string("not a WAV file"));
    if (!is_supported_encoding(info)) {
        return std::unexpected(std::string("unsupported sample format (integer PCM or 32-bit float only)"));
    }
    return WavSource(std::move(fd), std::move(file), info);
}

WavSource::WavSource(UniqueFd fd, std::unique_ptr<SNDFILE, Close> file, const SF_INFO& info)
    : fd_(std::move(fd)),
      file_(std::move(file)),
      sample_rate_(static_cast<uint32_t>(info.samplerate)),
      channels_(static_cast<uint16_t>(info.channels)),
      frames_(static_cast<uint64_t>(info.frames)) {}

std::expected<size_t, std::string> WavSource::read(std::span<float> samples) {
    const auto wanted = static_cast<sf_count_t>(samples.size() / channels_);
    const sf_count_t frames = sf_readf_float(file_.get(), samples.data(), wanted);
    if (frames < wanted && sf_error(file_.get()) != SF_ERR_NO_ERROR) {
        return std::unexpected(std::string(sf_strerror(file_.get())));
    }
    return static_cast<size_t>(frames);
}

}  // namespace vorlane
