// WAV files written for a test with libsndfile (into a TempDir, removed when the test ends).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vorlane::testing {

using test::TempDir;

// Writes `samples` (interleaved) with libsndfile. `subformat` is SF_FORMAT_PCM_16 and so
// on; integer samples are given at full 32-bit scale (a 16-bit value v as v << 16).
inline void write_wav_int(const std::filesystem::path& path, int channels, int rate, int subformat,
                          const std::vector<int>& samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | subformat;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(sf_strerror(nullptr));
    sf_write_int(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

inline void write_wav_float(const std::filesystem::path& path, int channels, int rate,
                            const std::vector<float>& samples) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(sf_strerror(nullptr));
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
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

}  // namespace vorlane::testing
