// The calibration's signal processing on synthetic recordings: delayed copies of the probe
// with gain and noise, and the recordings it must refuse.
#include "audio/engine/latency_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace vorlane {
namespace {

// delay is in frames from the recording's start. gain scales the probe and may be negative or
// above 1.
struct Echo {
    size_t delay;
    float gain;
};

// `frames` of Gaussian noise (σ `noise`) with the probe added at each echo, then limited to
// full scale, as a converter limits what it is given.
std::vector<float> recording(const std::vector<float>& probe, size_t frames, std::vector<Echo> echoes, float noise) {
    // A fixed seed keeps each recording, and so each expected lag and confidence, the same from
    // run to run.
    std::mt19937 random(7);
    std::normal_distribution<float> gaussian(0.0f, 1.0f);
    std::vector<float> out(frames);
    for (float& s : out) s = noise * gaussian(random);
    for (const Echo& echo : echoes) {
        // An echo that runs past the recording's end is cut off there.
        for (size_t i = 0; i < probe.size() && echo.delay + i < frames; ++i) {
            out[echo.delay + i] += echo.gain * probe[i];
        }
    }
    // Clamping after summing means only the combined signal clips. At about 0.25 per probe sample,
    // gain 3.9 peaks near 0.98 and stays unclipped, while gain 4.5 gives about 1.13.
    for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
    return out;
}

TEST(LatencyProbe, IsAMaximumLengthSequenceAtMinusTwelveDecibels) {
    const auto probe = make_probe();
    // 32767 is 2^15 − 1, the period of a 15-stage maximum-length sequence.
    ASSERT_EQ(probe.size(), 32767u);
    EXPECT_TRUE(std::all_of(probe.begin(), probe.end(), [](float s) { return std::fabs(s) == kProbeLevel; }));
    EXPECT_NEAR(20.0 * std::log10(kProbeLevel), -12.0, 0.05);
    // One more +1 than −1 per period, and a periodic autocorrelation of −1 at every shift.
    const auto positive = std::count_if(probe.begin(), probe.end(), [](float s) { return s > 0.0f; });
    EXPECT_EQ(positive, 16384);
    for (size_t shift : {1u, 2u, 100u, 16383u, 32766u}) {
        double sum = 0.0;
        for (size_t i = 0; i < probe.size(); ++i) {
            // Matching signs add +1 and differing signs −1, so the sum is the periodic
            // autocorrelation in units of one sample.
            sum += std::signbit(probe[i]) == std::signbit(probe[(i + shift) % probe.size()]) ? 1.0 : -1.0;
        }
        EXPECT_EQ(sum, -1.0) << "shift " << shift;
    }
}

TEST(LatencyProbe, FindsTheDelayOfWhatCameBackOrRefusesIt) {
    const auto probe = make_probe();
    // 60000 lags beyond the probe's length, so a delay of 60000 is the last at which the whole
    // probe fits.
    const size_t frames = probe.size() + 60000;
    struct Case {
        const char* name;
        std::vector<Echo> echoes;
        float noise;
        std::optional<uint64_t> lag;  // none: refused with `failure`
        ProbeFailure failure;
        double min_confidence;
    };
    // In "below the noise", each returned sample is about 0.1 × 0.25 = 0.025, a quarter of the
    // noise's σ, yet the lag must still be found. "far below the probe" must be refused even with
    // no noise at all.
    const Case cases[] = {
        {"no delay", {{0, 1.0f}}, 0.0f, 0, {}, 0.9},
        {"one frame", {{1, 1.0f}}, 0.0f, 1, {}, 0.9},
        {"a buffer and a bit", {{517, 1.0f}}, 0.0f, 517, {}, 0.9},
        {"at the last whole lag", {{60000, 1.0f}}, 0.0f, 60000, {}, 0.9},
        {"quiet and noisy", {{2345, 0.05f}}, 0.01f, 2345, {}, 0.8},
        {"below the noise", {{2345, 0.1f}}, 0.1f, 2345, {}, 0.5},
        {"inverted", {{999, -0.8f}}, 0.001f, 999, {}, 0.9},
        {"loud but unclipped", {{4096, 3.9f}}, 0.001f, 4096, {}, 0.9},
        {"a weaker echo behind it", {{3000, 0.8f}, {9000, 0.2f}}, 0.001f, 3000, {}, 0.6},
        {"silence", {}, 0.0f, std::nullopt, ProbeFailure::NothingCameBack, 0.0},
        {"noise alone", {}, 0.2f, std::nullopt, ProbeFailure::NothingCameBack, 0.0},
        {"far below the probe", {{2345, 0.005f}}, 0.0f, std::nullopt, ProbeFailure::NothingCameBack, 0.0},
        {"clipped", {{2345, 4.5f}}, 0.001f, std::nullopt, ProbeFailure::Clipped, 0.0},
        {"two equal echoes", {{3000, 0.7f}, {7000, 0.7f}}, 0.001f, std::nullopt, ProbeFailure::Ambiguous, 0.0},
        {"an echo nearly as strong", {{3000, 0.7f}, {3100, 0.5f}}, 0.001f, std::nullopt, ProbeFailure::Ambiguous,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recorded = recording(probe, frames, c.echoes, c.noise);
        auto found = find_round_trip(probe, recorded);
        if (c.lag) {
            ASSERT_TRUE(found) << "refused with " << static_cast<int>(found.error());
            EXPECT_EQ(found->lag, *c.lag);
            EXPECT_GE(found->confidence, c.min_confidence);
            EXPECT_LE(found->confidence, 1.0);
        } else {
            // The message dereferences found only on failure, that is, when it holds a lag.
            ASSERT_FALSE(found) << "found at " << found->lag;
            EXPECT_EQ(found.error(), c.failure);
        }
    }
}

TEST(LatencyProbe, ConfidenceFallsAsAnEchoGrows) {
    const auto probe = make_probe();
    double previous = 1.0;
    for (float echo : {0.0f, 0.1f, 0.2f, 0.3f, 0.4f}) {
        // A fixed return at 0.8, plus a second echo at frame 15000 whose gain rises each pass.
        const auto recorded = recording(probe, probe.size() + 20000, {{1000, 0.8f}, {15000, echo}}, 0.0f);
        auto found = find_round_trip(probe, recorded);
        ASSERT_TRUE(found) << "echo " << echo;
        EXPECT_EQ(found->lag, 1000u);
        EXPECT_LT(found->confidence, previous) << "echo " << echo;
        // Expected near one minus the ratio of the second echo to the first: 0.4 gives 1 − 0.4 /
        // 0.8 = 0.5. previous starts at 1.0, so even with no echo the confidence must fall short
        // of 1.
        EXPECT_NEAR(found->confidence, 1.0 - echo / 0.8, 0.05) << "echo " << echo;
        previous = found->confidence;
    }
}

TEST(LatencyProbe, AFullScaleSampleAwayFromTheProbeIsNoClipping) {
    const auto probe = make_probe();
    auto recorded = recording(probe, probe.size() + 30000, {{20000, 0.5f}}, 0.001f);
    recorded[100] = 1.0f;  // a knock before the probe came back
    auto found = find_round_trip(probe, recorded);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lag, 20000u);
}

TEST(LatencyProbe, ARecordingShorterThanTheProbeHeardNothing) {
    const auto probe = make_probe();
    // 1000 samples, fewer than the probe's 32767, leave no lag at which the whole probe fits.
    const std::vector<float> recorded(probe.begin(), probe.begin() + 1000);
    auto found = find_round_trip(probe, recorded);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), ProbeFailure::NothingCameBack);
}

}  // namespace
}  // namespace vorlane
