/*
 * Writes samples through WavOutput and reads the file back to check how each sample format stores
 * them and when the destination file appears. Each test creates a writer, writes, then calls
 * finish, in that order; test::read_wav decodes the result. The 24-bit test divides each integer
 * read back by 256 to recover the 24-bit value.
 */
#include "audio/wav_output.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "audio/codec_files.hpp"

namespace vorlane {
namespace {

using test::ScratchDir;

// 24-bit samples: clamped to -1.0…+1.0, scaled by 8388607 and truncated toward zero; NaN is 0.
TEST(WavOutput, Pcm24ClampsScalesAndTruncates) {
    ScratchDir dir;
    // Worked values: 0.5 × 8388607 = 4194303.5, which truncates to 4194303; 1e-8 gives about 0.08,
    // which truncates to 0; -infinity clamps to -1 and gives -8388607, not -8388608.
    const std::vector<float> samples = {1.5f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, -0.5f, 1e-8f,
                                        -std::numeric_limits<float>::infinity(), 1.0f};
    // Two channels at 44100 Hz, so the eight samples make four frames.
    auto wav = WavOutput::create(dir / "out.wav", WavSampleFormat::Pcm24, 2, 44100);
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_TRUE(wav->write(samples));
    ASSERT_TRUE(wav->finish());

    const auto written = test::read_wav(dir / "out.wav");
    EXPECT_EQ(written.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(written.rate, 44100u);
    std::vector<int> values;
    // read_wav gives back each 24-bit value times 256, so dividing by 256 recovers the stored
    // value.
    for (int v : written.integers) values.push_back(v / 256);
    EXPECT_EQ(values, (std::vector<int>{8388607, -8388607, 0, 4194303, -4194303, 0, -8388607, 8388607}));
}

TEST(WavOutput, Float32KeepsSamplesAsTheyAre) {
    ScratchDir dir;
    const std::vector<float> samples = {1.5f, -0.25f, 1e-8f};
    auto wav = WavOutput::create(dir / "out.wav", WavSampleFormat::Float32, 1, 48000);
    ASSERT_TRUE(wav && wav->write(samples) && wav->finish());
    const auto written = test::read_wav(dir / "out.wav");
    EXPECT_EQ(written.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // 1.5 and 1e-8 come back unchanged: float output neither clamps nor scales.
    EXPECT_EQ(written.samples, samples);
}

// The destination appears only once the file is complete; an unfinished one leaves nothing.
TEST(WavOutput, AppearsOnlyWhenFinished) {
    ScratchDir dir;
    {
        auto wav = WavOutput::create(dir / "out.wav", WavSampleFormat::Pcm24, 1, 48000);
        ASSERT_TRUE(wav && wav->write(std::vector<float>(100, 0.25f)));
        // While writing, the data goes to one other entry in the same folder, and out.wav does not
        // exist until finish.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
        EXPECT_EQ(dir.entries().size(), 1u) << "written beside the destination";
        ASSERT_TRUE(wav->finish());
    }
    // After finish only out.wav is left, so the entry used while writing is gone.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(test::read_wav(dir / "out.wav").frames(), 100u);
    {
        // Leaving scope without calling finish must remove the entry used while writing and never
        // create other.wav.
        auto unfinished = WavOutput::create(dir / "other.wav", WavSampleFormat::Pcm24, 1, 48000);
        ASSERT_TRUE(unfinished && unfinished->write(std::vector<float>(100, 0.25f)));
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
}

}  // namespace
}  // namespace vorlane
