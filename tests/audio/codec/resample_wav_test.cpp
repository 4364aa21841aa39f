/*
 * Converts WAV files to a new sample rate through resample_wav_file and checks each result by
 * reading it back. The output must be float at the target rate, and its frame count must be the
 * input's scaled by the rate ratio and rounded. Tones and impulses must keep their level and
 * timing through to the last frames. An equal rate must copy the samples unchanged, and each
 * failure must return a fixed message and leave no file behind. Each test writes its input into a
 * fresh TempDir, so nothing carries over between cases.
 */
#include "audio/codec/resample_wav.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/files.hpp"
#include "support/impulses.hpp"
#include "support/test_signals.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

using test::read_wav;
using test::TempDir;
using test::write_wav;

// Signal-to-error ratio of `wav` against the ideal sine, up to the input's last frames.
double snr_to_the_end(const test::WavContents& wav, size_t input_frames, uint32_t from, double frequency,
                      double amplitude) {
    const double ratio = static_cast<double>(wav.rate) / from;
    // The ideal sine is generated directly at the output rate with no delay, so any shift in the
    // output's timing counts as error.
    const auto ideal = test::sine(wav.frames(), wav.channels, frequency, wav.rate, amplitude);
    // The comparison runs from frame 200 to a point 64 input frames before the end, scaled to the
    // output rate and counted in interleaved samples. For 44877 stereo frames going from 44100 to
    // 48000: (44877 − 64) × 48000 ÷ 44100 = 48776.06, truncated to 48776 frames, so end is 97552.
    const auto end = static_cast<size_t>((static_cast<double>(input_frames) - 64) * ratio) * wav.channels;
    double signal = 0.0, error = 0.0;
    for (size_t i = 200 * wav.channels; i < end; ++i) {
        signal += double(ideal[i]) * ideal[i];
        error += (double(wav.samples[i]) - ideal[i]) * (double(wav.samples[i]) - ideal[i]);
    }
    // The result is in decibels: 10 × log10 of the signal energy over the error energy.
    return 10 * std::log10(signal / error);
}

TEST(ResampleWav, WritesFloatAtTheTargetRateInTimeToTheLastFrame) {
    TempDir dir;
    const size_t frames = 44100 + 777;
    write_wav(dir / "in.wav", test::sine(frames, 2, 1000.0, 44100, 0.5), 2, 44100);
    auto converted = resample_wav_file(dir / "in.wav", dir / "out.wav", 48000);
    ASSERT_TRUE(converted) << converted.error();
    const auto wav = read_wav(dir / "out.wav");
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.format, test::kFloatWav);
    EXPECT_EQ(wav.frames(), 48846u);  // 44877 × 48000 ÷ 44100 = 48845.7
    EXPECT_GT(snr_to_the_end(wav, frames, 44100, 1000.0, 0.5), 120.0) << "against the undelayed sine";
}

// A file keeps its length (rounded to the nearest frame at the new rate, not padded) and its
// timing (an impulse lands within a frame of its time), first and last frames included.
TEST(ResampleWav, KeepsLengthAndTiming) {
    const struct {
        uint32_t from;
        uint32_t to;
    } rates[] = {{48000, 44100}, {44100, 48000}, {48000, 96000}, {96000, 48000}, {44100, 22050}, {22050, 96000}};
    for (const auto& r : rates) {
        for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
            SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to << ", " << channels << " channels");
            TempDir dir;
            // Three seconds and a bit, so that the exact length is not a whole number of frames.
            const size_t frames = 3 * r.from + 777;
            write_wav(dir / "in.wav", test::impulse_signal(frames, channels, 0.9f), channels, r.from,
                      test::kFloatWav);
            auto converted = resample_wav_file(dir / "in.wav", dir / "out.wav", r.to);
            ASSERT_TRUE(converted) << converted.error();
            const auto wav = read_wav(dir / "out.wav");
            const double ratio = static_cast<double>(r.to) / r.from;
            // The frame count is rounded, not truncated. Going from 48000 to 44100 with 144777
            // frames gives 144777 × 0.91875 = 133013.87, so 133014 frames are expected.
            EXPECT_EQ(wav.frames(), static_cast<size_t>(std::llround(static_cast<double>(frames) * ratio)));
            // The input frame count and the ratio are passed in so the impulses can be placed at
            // the new rate before their timing is checked.
            test::expect_impulses_in_time(test::land_impulses(wav.samples, channels, frames, ratio), 0.2f);
        }
    }
}

// 192 kHz to 22.05 kHz needs 71331 input frames per step, more than one 48000-frame block: the
// blocks gather until a step can run, and the signal is there to the end.
TEST(ResampleWav, StepsLongerThanABlockStillConvertEverything) {
    TempDir dir;
    const size_t frames = 192000;
    write_wav(dir / "in.wav", test::sine(frames, 1, 1000.0, 192000, 0.5), 1, 192000,
              test::kFloatWav);
    auto converted = resample_wav_file(dir / "in.wav", dir / "out.wav", 22050);
    ASSERT_TRUE(converted) << converted.error();
    const auto wav = read_wav(dir / "out.wav");
    EXPECT_EQ(wav.rate, 22050u);
    // 192000 frames at 192 kHz is one second, so the output is exactly 22050 frames at 22.05 kHz.
    EXPECT_EQ(wav.frames(), 22050u);
    // The amplitude is fitted over 2000-frame windows near the start, middle and end, so a stretch
    // lost while blocks gathered would show as a drop.
    for (size_t start : {size_t{1000}, size_t{11000}, size_t{20000}}) {
        const auto fit = test::fit_sine(wav.samples, 1, 0, start, start + 2000, 1000.0, 22050);
        EXPECT_NEAR(fit.amplitudes[0], 0.5, 0.01) << "at frame " << start;
    }
}

TEST(ResampleWav, SameRateIsAFloatCopy) {
    TempDir dir;
    const auto input = test::sine(5000, 2, 440.0, 48000, 0.7);
    write_wav(dir / "in.wav", input, 2, 48000);
    ASSERT_TRUE(resample_wav_file(dir / "in.wav", dir / "out.wav", 48000));
    const auto original = read_wav(dir / "in.wav");
    const auto copy = read_wav(dir / "out.wav");
    EXPECT_EQ(copy.format, test::kFloatWav);
    // Equality is exact, with both sides read back through read_wav, so they go through the same
    // conversion to float.
    EXPECT_EQ(copy.samples, original.samples);
}

TEST(ResampleWav, ErrorsLeaveNothingBehind) {
    TempDir dir;
    write_wav(dir / "in.wav", test::sine(5000, 2, 440.0, 44100, 0.7), 2, 44100);
    write_wav(dir / "cut.wav", std::vector<float>(100, 0.5f), 1, 48000);
    // Keeps the 44-byte header and 120 data bytes while the header still declares the full data
    // size, which gives the truncated-chunk error below.
    std::filesystem::resize_file(dir / "cut.wav", 44 + 120);
    const struct {
        std::filesystem::path source;
        std::filesystem::path destination;
        uint32_t rate;
        std::string text;
    } cases[] = {
        {dir / "missing.wav", dir / "out.wav", 48000,
         "failed to read WAV: invalid WAV file: cannot read file: No such file or directory"},
        {dir / "cut.wav", dir / "out.wav", 48000,
         "failed to read WAV: invalid WAV file: truncated data chunk: 300 bytes declared, 120 present"},
        {dir / "in.wav", dir / "out.wav", 0, "failed to create resampler"},
        {dir / "in.wav", dir / "missing" / "out.wav", 48000, "failed to create WAV: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto converted = resample_wav_file(c.source, c.destination, c.rate);
        ASSERT_FALSE(converted) << c.text;
        EXPECT_EQ(converted.error(), c.text);
    }
    // Only the two inputs may remain: no failed case may leave a destination or any other file in
    // the folder.
    std::vector<std::string> left = dir.entries();
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"cut.wav", "in.wav"}));
}

}  // namespace
}  // namespace vorlane
