#include "audio/codec/overview_peaks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "support/reference_peaks.hpp"

namespace vorlane {
namespace {

// Noise whose level changes every few frames, so neighbouring bins differ, with the values
// the rules single out: NaN, infinities, magnitudes past 1.0 and negative peaks. The last
// frame is the loudest, so a bin that wrongly took it (or wrongly left it) shows.
std::vector<float> varied_samples(uint64_t frames, uint16_t channels, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = noise(random) * static_cast<float>(1 + (i / 5) % 13) / 8.0f;
    }
    for (size_t i = 3; i < samples.size(); i += 997) samples[i] = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 11; i < samples.size(); i += 4099) samples[i] = -std::numeric_limits<float>::infinity();
    if (frames > 0) samples[samples.size() - 1] = -1000.0f;
    return samples;
}

// Whatever the blocks the audio arrives in, the peaks are those of the whole audio at once:
// blocks smaller than, around and larger than a bin, and bins that outnumber the frames.
TEST(OverviewPeaks, BlockByBlockEqualsTheWholeComputationForAnySplit) {
    struct Case {
        uint16_t channels;
        uint64_t frames;
        size_t bins;
    };
    const Case cases[] = {
        {1, 1000, 3},     {2, 1000, 3},    {2, 1, 1},     {2, 5, 4000},  {1, 4002, 7},  // 4002 ÷ 7 × 7 < 4002
        {3, 10007, 100},  {4, 9999, 4000}, {6, 12345, 17}, {16, 501, 9}, {2, 100003, 4000},
    };
    const size_t block_frames[] = {1, 7, 4096, std::numeric_limits<size_t>::max()};
    for (const auto& c : cases) {
        const auto samples = varied_samples(c.frames, c.channels, static_cast<uint32_t>(c.frames));
        const auto expected = test::reference_peaks(samples, c.channels, c.bins);
        for (size_t block : block_frames) {
            SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames, " << c.bins
                                            << " bins, blocks of " << block << " frames");
            OverviewPeaks peaks(c.frames, c.channels, c.bins);
            for (uint64_t at = 0; at < c.frames;) {
                const uint64_t count = std::min<uint64_t>(block, c.frames - at);
                peaks.add(std::span(samples).subspan(at * c.channels, count * c.channels));
                at += count;
            }
            EXPECT_EQ(peaks.all(), expected.all);
            EXPECT_EQ(peaks.left(), expected.left);
            EXPECT_EQ(peaks.right(), expected.right);
        }
    }
}

TEST(OverviewPeaks, IgnoresFramesPastTheDeclaredLength) {
    auto samples = varied_samples(100, 2, 1);
    std::fill(samples.begin() + 80 * 2, samples.end(), 5.0f);
    OverviewPeaks peaks(80, 2, 4);
    peaks.add(std::span(samples).first(50 * 2));
    peaks.add(std::span(samples).subspan(50 * 2));
    const auto expected = test::reference_peaks({samples.begin(), samples.begin() + 80 * 2}, 2, 4);
    EXPECT_EQ(peaks.all(), expected.all);
    EXPECT_EQ(peaks.left(), expected.left);
    EXPECT_EQ(peaks.right(), expected.right);
}

}  // namespace
}  // namespace vorlane
