/*
 * Checks how finished takes reach disk. WavWriter::finish_trimmed turns float samples into 24-bit
 * signed PCM WAV files. These are read back both by the project's own WavFile::load and by the
 * external sox tool. TakeFileWriter must build the same file from appended pieces. Each test works
 * in its own TempDir, so leftover or temporary files show up in dir.entries(). The writer's
 * samples, path, rate and channel count are plain fields set before finish_trimmed runs, and its
 * trim argument counts frames dropped from the front of the take.
 */
#include "audio/codec/wav_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/codec/pcm.hpp"
#include "audio/codec/wav.hpp"
#include "support/files.hpp"
#include "support/wav_images.hpp"

namespace vorlane {
namespace {

using test::TempDir;

// NaN and infinity are in the table to show that non-finite input is mapped: NaN stores 0, and
// ±infinity clamps to ±8388607.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Take samples and the 24-bit values they must be stored as: clamped, scaled by 2^23 - 1,
// truncated toward zero, NaN as 0.
const std::pair<float, int32_t> kConversions[] = {
    {1.5f, 8388607},   {-1.5f, -8388607}, {1.0f, 8388607},  {-1.0f, -8388607}, {0.5f, 4194303},
    {-0.5f, -4194303}, {1e-8f, 0},        {-1e-8f, 0},      {kNaN, 0},         {kInf, 8388607},
    {-kInf, -8388607}, {0.25f, 2097151},  {0x1p-23f, 0},    {0x1p-22f, 1},     {-0x1p-22f, -1},
};

// The take is mono, so each table entry is one frame and the samples sox reads back come in table
// order.
TEST(WavWriterFinishTrimmed, StoresClampedTruncated24BitSamplesThatSoxReadsBack) {
    TempDir dir;
    WavWriter writer{.samples = {}, .path = dir / "take.wav", .sample_rate = 44100, .channels = 1};
    // Only the float is pushed; the expected stored value is checked after reading back.
    for (auto [sample, stored] : kConversions) writer.samples.push_back(sample);
    // A trim of 0 keeps every frame; on success the result holds the written path as a string.
    auto written = writer.finish_trimmed(0);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_EQ(*written, (dir / "take.wav").string());

    // sox reports the bit depth, encoding, rate and channel count from the header independently of
    // the project's own reader.
    EXPECT_EQ(test::sox_info(dir / "take.wav", "-b"), "24");
    EXPECT_EQ(test::sox_info(dir / "take.wav", "-e"), "Signed Integer PCM");
    EXPECT_EQ(test::sox_info(dir / "take.wav", "-r"), "44100");
    EXPECT_EQ(test::sox_info(dir / "take.wav", "-c"), "1");
    // Format tag 1 is the plain PCM code in the WAV fmt chunk, as opposed to an extensible header.
    EXPECT_EQ(test::format_tag(test::read_bytes(dir / "take.wav")), 1) << "plain PCM header";
    auto read = test::sox_samples(dir / "take.wav", dir);
    ASSERT_EQ(read.size(), std::size(kConversions));
    for (size_t i = 0; i < read.size(); ++i) {
        // Shifting right by 8 turns each value read back into the stored 24-bit value, so for 0.5f
        // it is compared with 4194303 directly; the message prints the input float.
        EXPECT_EQ(read[i] >> 8, kConversions[i].second) << "sample " << kConversions[i].first;
    }
}

// The 20 interleaved stereo samples make 10 frames of i/32, and the same writer is finished
// repeatedly to the same path with different trims.
TEST(WavWriterFinishTrimmed, SkipsTheTrimmedFramesAndWritesAnEmptyTakeWhenTheTrimCoversIt) {
    TempDir dir;
    WavWriter writer{.samples = {}, .path = dir / "take.wav", .sample_rate = 48000, .channels = 2};
    for (int i = 0; i < 20; ++i) writer.samples.push_back(static_cast<float>(i) / 32.0f);

    // Each pair is a trim in frames and the samples left. Trim 3 drops 3 frames, which is 6
    // samples, leaving 14; trim 9 leaves 2. Trims of 10, 11 and the largest uint64_t cover the
    // whole take and must give an empty file rather than an overflow or a failure.
    const std::pair<uint64_t, size_t> trims[] = {
        {0, 20}, {3, 14}, {9, 2}, {10, 0}, {11, 0}, {std::numeric_limits<uint64_t>::max(), 0}};
    for (auto [trim, remaining] : trims) {
        SCOPED_TRACE(testing::Message() << "trim " << trim);
        // Every finish overwrites take.wav and leaves writer.samples as it was, which the next
        // iteration relies on.
        ASSERT_TRUE(writer.finish_trimmed(trim).has_value());
        auto wav = WavFile::load(writer.path);
        ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
        EXPECT_EQ(wav->channels, 2u);
        EXPECT_EQ(wav->sample_rate, 48000u);
        ASSERT_EQ(wav->samples.size(), remaining);
        for (size_t i = 0; i < remaining; ++i) {
            // The kept samples are the last ones, so sample i of the file comes from index size -
            // remaining + i; for trim 9 those are indices 18 and 19.
            size_t source = writer.samples.size() - remaining + i;
            // The loader divides the 24-bit value by 8388608 (2^23), so the expected float is
            // to_pcm24 of the source over that same divisor, compared exactly.
            EXPECT_EQ(wav->samples[i], static_cast<float>(to_pcm24(writer.samples[source])) / 8388608.0f);
        }
        // sox -s counts samples per channel, that is frames, hence remaining / 2 for stereo.
        EXPECT_EQ(test::sox_info(writer.path, "-s"), std::to_string(remaining / 2));
    }
    // After six overwrites only the final file remains, so nothing the writer used along the way
    // is left behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"take.wav"}) << "no temporary files left";
}

// The parent folder does not exist, so creating the file must fail.
TEST(WavWriterFinishTrimmed, FailsWithoutLeavingAFileWhenItCannotCreateIt) {
    TempDir dir;
    WavWriter writer{.samples = {0.5f}, .path = dir / "missing-folder" / "take.wav", .sample_rate = 48000, .channels = 1};
    auto written = writer.finish_trimmed(0);
    ASSERT_FALSE(written.has_value());
    // The error text is a fixed prefix followed by the system's reason.
    EXPECT_EQ(written.error(), AudioError::other("failed to create WAV: No such file or directory"));
    // Nothing is left in the folder, not even a partial or temporary file.
    EXPECT_TRUE(dir.entries().empty());
}

// For 2 and 3 channels, appending a take in uneven pieces must give a file byte for byte identical
// to finish_trimmed on the whole take. The file must be absent until finish, and an unfinished
// writer must leave nothing.
TEST(TakeFileWriter, PiecesMakeTheSameFileAsOneWholeTakeAndNothingUntilFinished) {
    for (uint16_t channels : {uint16_t{2}, uint16_t{3}}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        TempDir dir;
        // 30001 frames is an odd count that no piece size divides, and a sine scaled by 1.2
        // exceeds ±1, so both paths must clamp.
        std::vector<float> samples(channels * size_t{30001});
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 1.2f;

        WavWriter whole{.samples = samples, .path = dir / "whole.wav", .sample_rate = 48000, .channels = channels};
        ASSERT_TRUE(whole.finish_trimmed(0).has_value());

        auto pieces = TakeFileWriter::create(dir / "pieces.wav", 48000, channels);
        ASSERT_TRUE(pieces.has_value());
        for (size_t at = 0; at < samples.size();) {
            // Pieces are whole frames in multiples of 997 chosen by at % 7, with whatever is left
            // as the last piece; for 2 channels the first piece is 997 frames and the second,
            // starting at sample 1994, is 7 × 997.
            size_t n = std::min<size_t>(samples.size() - at, channels * (at % 7 + 1) * 997);
            ASSERT_TRUE(pieces->append(std::span(samples).subspan(at, n)).has_value());
            at += n;
        }
        // Until finish, the target path must not exist yet.
        EXPECT_FALSE(std::filesystem::exists(dir / "pieces.wav")) << "appears only when finished";
        ASSERT_TRUE(pieces->finish().has_value());
        EXPECT_EQ(test::read_bytes(dir / "pieces.wav"), test::read_bytes(dir / "whole.wav"));
        // sox must count 30001 frames per channel.
        EXPECT_EQ(test::sox_info(dir / "pieces.wav", "-s"), "30001");

        {
            // abandoned receives the whole take and is then destroyed at the end of the block
            // without finish.
            auto abandoned = TakeFileWriter::create(dir / "abandoned.wav", 48000, channels);
            ASSERT_TRUE(abandoned.has_value());
            ASSERT_TRUE(abandoned->append(samples).has_value());
        }
        // Neither abandoned.wav nor any temporary file survives; only the two finished takes
        // remain.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pieces.wav", "whole.wav"}));
    }
}

}  // namespace
}  // namespace vorlane
