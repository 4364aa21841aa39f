// WAV files written and read for a test with libsndfile, independently of our own codecs.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace vorlane::test {

// libsndfile formats (container | sample encoding) the tests use most.
inline constexpr int kPcm16Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
inline constexpr int kPcm24Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
inline constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Writes interleaved `samples`: floats at full scale ±1.0, or integers at full 32-bit scale
// (a 16-bit value v as v << 16). `format` is a libsndfile format.
template <typename Sample>
void write_wav(const std::filesystem::path& path, const std::vector<Sample>& samples, uint16_t channels,
               uint32_t rate, int format = kPcm24Wav) {
    static_assert(std::is_same_v<Sample, float> || std::is_same_v<Sample, int>);
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(sf_strerror(nullptr));
    const auto count = static_cast<sf_count_t>(samples.size());
    sf_count_t written = 0;
    if constexpr (std::is_same_v<Sample, float>) {
        written = sf_write_float(file, samples.data(), count);
    } else {
        written = sf_write_int(file, samples.data(), count);
    }
    sf_close(file);
    if (written != count) throw std::runtime_error("cannot write " + path.string());
}

struct WavContents {
    std::vector<float> samples;
    std::vector<int> integers;  // the same samples as 32-bit integers (24-bit values in the top bits)
    uint32_t rate = 0;
    uint16_t channels = 0;
    int format = 0;
    size_t frames() const { return samples.size() / channels; }
};

inline WavContents read_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    WavContents wav;
    wav.rate = static_cast<uint32_t>(info.samplerate);
    wav.channels = static_cast<uint16_t>(info.channels);
    wav.format = info.format;
    wav.samples.resize(static_cast<size_t>(info.frames) * wav.channels);
    wav.integers.resize(wav.samples.size());
    sf_readf_float(file, wav.samples.data(), info.frames);
    sf_seek(file, 0, SEEK_SET);
    sf_readf_int(file, wav.integers.data(), info.frames);
    sf_close(file);
    return wav;
}

// A stereo float ramp whose frame f holds (f ÷ 65536, −f ÷ 65536): every frame is recognisable.
inline std::vector<float> numbered_frames(size_t frames) {
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        samples[2 * f] = static_cast<float>(f) / 65536.0f;
        samples[2 * f + 1] = -static_cast<float>(f) / 65536.0f;
    }
    return samples;
}

}  // namespace vorlane::test
