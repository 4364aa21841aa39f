// Single-frame impulses at known frames, and where a rate conversion put them: the ends of a
// file show whether its first and last frames survive, the middle whether its timing holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::test {

// Frames of the impulses on `channel` of a file of `frames` frames: the first and last frames
// and two in between, each channel's apart from the others' so a swap would show.
inline std::vector<size_t> impulse_frames(size_t frames, uint16_t channel) {
    const size_t shift = size_t{channel} * 500;
    return {shift, frames / 3 + shift, 2 * frames / 3 + 7 + shift, frames - 1 - shift};
}

inline std::vector<float> impulse_signal(size_t frames, uint16_t channels, float amplitude) {
    std::vector<float> samples(frames * channels, 0.0f);
    for (uint16_t c = 0; c < channels; ++c) {
        for (size_t at : impulse_frames(frames, c)) samples[at * channels + c] = amplitude;
    }
    return samples;
}

struct ImpulseLanding {
    uint16_t channel;
    double expected;  // the input frame scaled by the rates' ratio
    size_t found;     // the loudest output frame near it
    float peak;       // its value
};

// Where each impulse of `impulse_signal` (input of `input_frames` frames) is in the converted
// interleaved `output`: the loudest frame within 100 output frames of where it belongs.
inline std::vector<ImpulseLanding> land_impulses(std::span<const float> output, uint16_t channels, size_t input_frames,
                                                 double ratio) {
    const size_t frames = output.size() / channels;
    std::vector<ImpulseLanding> landings;
    for (uint16_t c = 0; c < channels; ++c) {
        for (size_t at : impulse_frames(input_frames, c)) {
            const double expected = static_cast<double>(at) * ratio;
            const auto centre = static_cast<size_t>(std::llround(expected));
            const size_t first = centre > 100 ? centre - 100 : 0;
            const size_t end = std::min(frames, centre + 101);
            ImpulseLanding landing{c, expected, first, 0.0f};
            for (size_t f = first; f < end; ++f) {
                if (std::abs(output[f * channels + c]) > std::abs(landing.peak)) {
                    landing.found = f;
                    landing.peak = output[f * channels + c];
                }
            }
            landings.push_back(landing);
        }
    }
    return landings;
}

// Each impulse within one frame of its time, and there: not the ringing of a displaced one.
inline void expect_impulses_in_time(const std::vector<ImpulseLanding>& landings, float min_peak) {
    for (const auto& landing : landings) {
        EXPECT_LE(std::abs(static_cast<double>(landing.found) - landing.expected), 1.0)
            << "channel " << landing.channel << ", impulse due at " << landing.expected;
        EXPECT_GT(std::abs(landing.peak), min_peak)
            << "channel " << landing.channel << ", impulse due at " << landing.expected;
    }
}

}  // namespace vorlane::test
