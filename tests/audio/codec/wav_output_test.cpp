/*
 * Writes WAV files through WavOutput in the order create, write, finish, then checks what reads
 * back. The checks cover 24-bit conversion of floats, floats stored unchanged, integers at depths
 * from 8 to 32 bits, refusal of formats it cannot write, and the destination appearing only after
 * finish. Files are read with the test reader and with WavReader, so both reading paths see the
 * written data.
 */
#include "audio/codec/wav_output.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "audio/codec/wav_reader.hpp"
#include "support/files.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

using test::TempDir;

constexpr WavFormat kPcm24At48k{.sample_rate = 48000, .channels = 1, .bits_per_sample = 24};
constexpr WavFormat kFloat48k{.sample_rate = 48000, .channels = 1, .bits_per_sample = 32, .is_float = true};

// 24-bit samples: clamped to -1.0…+1.0, scaled by 8388607 and truncated toward zero; NaN is 0.
TEST(WavOutput, Pcm24ClampsScalesAndTruncates) {
    TempDir dir;
    const std::vector<float> samples = {1.5f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, -0.5f, 1e-8f,
                                        -std::numeric_limits<float>::infinity(), 1.0f};
    // Eight samples over two channels make four frames. The rate of 44100 is checked on read-back.
    auto wav = WavOutput::create(dir / "out.wav", {.sample_rate = 44100, .channels = 2, .bits_per_sample = 24});
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_TRUE(wav->write_floats(samples));
    ASSERT_TRUE(wav->finish());

    const auto written = test::read_wav(dir / "out.wav");
    EXPECT_EQ(written.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(written.rate, 44100u);
    std::vector<int> values;
    // The test reader gives integers scaled to 32 bits, so dividing by 256 brings back 24-bit
    // values. 0.5 × 8388607 = 4194303.5 truncates to 4194303, and −infinity clamps to −1.0, giving
    // −8388607 rather than −8388608.
    for (int v : written.integers) values.push_back(v / 256);
    EXPECT_EQ(values, (std::vector<int>{8388607, -8388607, 0, 4194303, -4194303, 0, -8388607, 8388607}));
}

TEST(WavOutput, Float32KeepsSamplesAsTheyAre) {
    TempDir dir;
    const std::vector<float> samples = {1.5f, -0.25f, 1e-8f};
    auto wav = WavOutput::create(dir / "out.wav", kFloat48k);
    ASSERT_TRUE(wav && wav->write_floats(samples) && wav->finish());
    const auto written = test::read_wav(dir / "out.wav");
    EXPECT_EQ(written.format, test::kFloatWav);
    // Equality is exact, including 1.5, which is past full scale, and the tiny 1e-8.
    EXPECT_EQ(written.samples, samples);
}

// Integer samples of every depth come back as written, full scale and the smallest step
// included; depths between whole bytes sit in the next container size. Three channels and
// more frames than one piece show that pieces keep whole frames.
TEST(WavOutput, IntegersOfEveryDepthReadBackAsWritten) {
    TempDir dir;
    for (uint16_t bits : std::initializer_list<uint16_t>{8, 12, 16, 20, 24, 32}) {
        SCOPED_TRACE(bits);
        // The largest positive value at this depth, e.g. 2047 for 12 bits. The picks cover it, the
        // most negative value −top − 1, ±1, 0 and a small ramp from −48 to 48.
        const int64_t top = (int64_t{1} << (bits - 1)) - 1;
        std::vector<int32_t> samples;
        for (size_t i = 0; i < 3 * 10000; ++i) {
            const int64_t pick[] = {top, -top - 1, 1, -1, 0, static_cast<int64_t>(i % 97) - 48};
            samples.push_back(static_cast<int32_t>(pick[i % 6]));
        }
        auto wav = WavOutput::create(dir / "out.wav", {.sample_rate = 48000, .channels = 3, .bits_per_sample = bits});
        ASSERT_TRUE(wav) << wav.error();
        ASSERT_TRUE(wav->write_integers(samples));
        ASSERT_TRUE(wav->finish());

        auto reader = WavReader::open(dir / "out.wav");
        ASSERT_TRUE(reader) << reader.error();
        // The depth is rounded up to whole bytes: 12 becomes 16, 20 becomes 24, and 8 stays 8.
        const uint16_t container = static_cast<uint16_t>((bits + 7) / 8 * 8);
        EXPECT_EQ(reader->format().bits_per_sample, container);
        // 30000 samples over three channels make 10000 frames.
        EXPECT_EQ(reader->frames(), 10000u);
        std::vector<int32_t> read(samples.size());
        ASSERT_EQ(reader->read_integers(read), samples.size());
        // Read values fill the container from its top bits, so a right shift by container − bits
        // recovers the written number, e.g. a shift of 4 for 12-bit samples held in 16 bits.
        for (int32_t& value : read) value >>= container - bits;
        EXPECT_EQ(read, samples);
    }
}

TEST(WavOutput, RefusesFormatsItCannotWriteAndLeavesNothing) {
    TempDir dir;
    const struct {
        WavFormat format;
        std::string text;
    } cases[] = {
        {{.sample_rate = 48000, .channels = 1, .bits_per_sample = 0}, "unsupported bits per sample: 0"},
        {{.sample_rate = 48000, .channels = 1, .bits_per_sample = 33}, "unsupported bits per sample: 33"},
        {{.sample_rate = 48000, .channels = 1, .bits_per_sample = 24, .is_float = true},
         "unsupported bits per sample: 24"},
    };
    for (const auto& c : cases) {
        auto wav = WavOutput::create(dir / "out.wav", c.format);
        ASSERT_FALSE(wav) << c.text;
        EXPECT_EQ(wav.error(), c.text);
    }
    // A valid 16-bit file still refuses float samples, with the message checked below.
    auto sixteen = WavOutput::create(dir / "out.wav", {.sample_rate = 48000, .channels = 1, .bits_per_sample = 16});
    ASSERT_TRUE(sixteen);
    auto floats = sixteen->write_floats(std::vector<float>(10, 0.5f));
    ASSERT_FALSE(floats);
    EXPECT_EQ(floats.error(), "float samples in a 16-bit file");
    // After this assignment the folder holds one entry, the unfinished file for other.wav, so the
    // 16-bit file's data went away with the replaced object.
    sixteen = WavOutput::create(dir / "other.wav", kPcm24At48k);  // drops the unfinished file
    EXPECT_EQ(dir.entries().size(), 1u);
}

// The destination appears only once the file is complete; an unfinished one leaves nothing.
TEST(WavOutput, AppearsOnlyWhenFinished) {
    TempDir dir;
    {
        auto wav = WavOutput::create(dir / "out.wav", kPcm24At48k);
        ASSERT_TRUE(wav && wav->write_floats(std::vector<float>(100, 0.25f)));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
        EXPECT_EQ(dir.entries().size(), 1u) << "written beside the destination";
        // finish is what makes out.wav appear, as the only entry and with the 100 mono frames that
        // were written.
        ASSERT_TRUE(wav->finish());
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(test::read_wav(dir / "out.wav").frames(), 100u);
    {
        auto unfinished = WavOutput::create(dir / "other.wav", kPcm24At48k);
        ASSERT_TRUE(unfinished && unfinished->write_floats(std::vector<float>(100, 0.25f)));
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
}

}  // namespace
}  // namespace vorlane
