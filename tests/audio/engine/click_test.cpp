/*
 * Checks ClickGenerator against a reference decaying sine. On the tempo grid, at two sample rates,
 * each click must start on its beat, last exactly click_len frames and use the accented tone on a
 * bar's first beat. sample_at yields the click alone at an absolute frame. fill_buffer adds it
 * onto interleaved audio, and only while the generator is enabled at a non-zero tempo.
 */
#include "audio/engine/click.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vorlane {
namespace {

// Reference sample: a sine under an exp(-200 t) envelope, with t in seconds. At offset 10 and
// 48000 Hz the envelope is about 0.96.
double tone(double amplitude, double frequency, uint32_t offset, uint32_t rate, float volume) {
    double t = static_cast<double>(offset) / rate;
    return amplitude * volume * std::exp(-200.0 * t) * std::sin(2.0 * std::numbers::pi * frequency * t);
}

// Frames where the click is sounding (offset 0 is sin(0) = 0, so each click starts one frame later).
std::vector<uint64_t> click_onsets(const ClickGenerator& click, uint64_t frames) {
    std::vector<uint64_t> onsets;
    bool sounding = false;
    for (uint64_t p = 0; p < frames; ++p) {
        bool now = click.sample_at(p) != 0.0f;
        if (now && !sounding) onsets.push_back(p - 1);
        sounding = now;
    }
    return onsets;
}

struct GridCase {
    uint32_t rate;
    uint32_t bpm;
    // rate × 60 / bpm: 48000 × 60 / 120 = 24000 and 44100 × 60 / 90 = 29400.
    uint32_t frames_per_beat;
    // Both values equal 0.015 s of frames rounded down: 44100 × 0.015 = 661.5 gives 661.
    uint32_t click_len;
};

class ClickGrid : public testing::TestWithParam<GridCase> {};

TEST_P(ClickGrid, ClicksStartOnEveryBeatLastTheirLengthAndAccentTheBar) {
    auto c = GetParam();
    ClickGenerator click(c.rate);
    click.bpm = c.bpm;
    EXPECT_EQ(click.click_len, c.click_len);
    auto onsets = click_onsets(click, 5 * uint64_t{c.frames_per_beat});
    ASSERT_EQ(onsets.size(), 5u);
    for (uint64_t beat = 0; beat < 5; ++beat) {
        uint64_t start = beat * c.frames_per_beat;
        EXPECT_EQ(onsets[beat], start);
        EXPECT_NE(click.sample_at(start + c.click_len - 1), 0.0f);
        EXPECT_EQ(click.sample_at(start + c.click_len), 0.0f);
        // Beats 0 and 4 open a bar: 1000 Hz at 0.5; the others 800 Hz at 0.35.
        bool accent = beat % 4 == 0;
        EXPECT_FLOAT_EQ(click.sample_at(start + 10),
                        static_cast<float>(tone(accent ? 0.5 : 0.35, accent ? 1000 : 800, 10, c.rate, 0.75f)));
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ClickGrid,
                         testing::Values(GridCase{48000, 120, 24000, 720}, GridCase{44100, 90, 29400, 661}));

TEST(ClickGenerator, ABufferStartingMidClickContinuesItFromTheRightOffset) {
    ClickGenerator click(48000);
    click.enabled = true;
    std::vector<float> buffer(2 * 512, 0.25f);
    // At the default 120 bpm, this position is 250 frames into the second beat's click.
    click.fill_buffer(buffer, 24000 + 250, 2);
    for (size_t i = 0; i < 512; ++i) {
        float expected = 0.25f + click.sample_at(24000 + 250 + i);
        ASSERT_FLOAT_EQ(buffer[2 * i], expected) << i;
        ASSERT_FLOAT_EQ(buffer[2 * i + 1], expected) << i;
    }
    EXPECT_NE(buffer[0], 0.25f);
    EXPECT_EQ(buffer[2 * 500], 0.25f);  // offset 250 + 500 is past the 720-frame click
}

TEST(ClickGenerator, IsSilentWhenDisabledOrAtZeroTempo) {
    ClickGenerator click(48000);
    std::vector<float> buffer(2 * 64, 0.0f);
    // Frame 1 would sound if the generator were on, so an unchanged buffer shows that it starts
    // off.
    click.fill_buffer(buffer, 1, 2);
    EXPECT_EQ(buffer, std::vector<float>(2 * 64, 0.0f));
    click.enabled = true;
    click.bpm = 0;
    click.fill_buffer(buffer, 1, 2);
    EXPECT_EQ(buffer, std::vector<float>(2 * 64, 0.0f));
}

TEST(ClickGenerator, CountInLengthIsBarsOfBeatsAtTheTempo) {
    ClickGenerator click(48000);
    EXPECT_EQ(click.count_in_length(), 0u);
    click.count_in_bars = 1;
    // 1 bar × 4 beats × 24000 frames; further down, 2 × 3 × 32000 frames at 90 bpm.
    EXPECT_EQ(click.count_in_length(), 96000u);
    click.count_in_bars = 2;
    click.beats_per_bar = 3;
    click.bpm = 90;
    EXPECT_EQ(click.count_in_length(), 192000u);
    click.bpm = 0;
    EXPECT_EQ(click.count_in_length(), 0u);
}

TEST(ClickGenerator, ZeroBeatsPerBarClicksWithoutAccents) {
    ClickGenerator click(48000);
    click.beats_per_bar = 0;
    // Frame 10 falls in beat 0's click, which would be accented if there were a bar.
    EXPECT_FLOAT_EQ(click.sample_at(10), static_cast<float>(tone(0.35, 800, 10, 48000, 0.75f)));
}

}  // namespace
}  // namespace vorlane
