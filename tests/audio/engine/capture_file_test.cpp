// The take made from a capture file is the take the in-memory writer makes.
#include "audio/engine/capture_file.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/codec/wav_writer.hpp"
#include "support/files.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

// Whole files as bytes, so a take and its reference are compared exactly, header included.
std::vector<uint8_t> bytes_of(const std::filesystem::path& path) { return test::read_bytes(path); }

TEST(CaptureFile, MakesTheSameTakeAsTheInMemoryWriter) {
    test::TempDir dir;
    // Values across the whole range, beyond it and NaN, over several write pieces.
    std::vector<float> samples = test::numbered_frames(20000);
    samples[10] = 1.5f;
    samples[11] = -1.5f;
    samples[12] = std::nanf("");
    // Trims in frames: none, a few, all but one, exactly all 20000, and more than were captured;
    // each must match what the in-memory writer does with the same trim.
    for (uint64_t trim : {0u, 3u, 19999u, 20000u, 50000u}) {
        SCOPED_TRACE(trim);
        auto capture = CaptureFile::create(dir / "c.f32", 2);
        ASSERT_TRUE(capture);
        // Pieces of 7000 samples with a shorter last one, so appends end at uneven offsets.
        for (size_t at = 0; at < samples.size(); at += 7000) {
            ASSERT_TRUE(capture->append(std::span(samples).subspan(at, std::min<size_t>(7000, samples.size() - at))));
        }
        EXPECT_EQ(capture->frames(), 20000u);
        // Arguments after the path: sample rate, frames trimmed from the start, and frames of
        // silence put before the capture, none here.
        ASSERT_TRUE(capture->write_take(dir / "take.wav", 48000, trim, 0));
        EXPECT_FALSE(std::filesystem::exists(dir / "c.f32")) << "the capture goes once the take is written";

        WavWriter memory{samples, dir / "memory.wav", 48000, 2};
        ASSERT_TRUE(memory.finish_trimmed(trim));
        EXPECT_EQ(bytes_of(dir / "take.wav"), bytes_of(dir / "memory.wav"));
    }
}

TEST(CaptureFile, PadsTheHeadWithSilence) {
    test::TempDir dir;
    auto capture = CaptureFile::create(dir / "c.f32", 1);
    ASSERT_TRUE(capture);
    std::vector<float> samples(5000, 0.5f);
    ASSERT_TRUE(capture->append(samples));
    // 9000 silent frames go before the 5000 captured; the reference writes those zeros itself.
    ASSERT_TRUE(capture->write_take(dir / "take.wav", 48000, 0, 9000));
    std::vector<float> expected(9000, 0.0f);
    expected.insert(expected.end(), 5000, 0.5f);
    WavWriter memory{expected, dir / "memory.wav", 48000, 1};
    ASSERT_TRUE(memory.finish_trimmed(0));
    EXPECT_EQ(bytes_of(dir / "take.wav"), bytes_of(dir / "memory.wav"));
}

TEST(CaptureFile, AFailedTakeKeepsTheCapture) {
    test::TempDir dir;
    auto capture = CaptureFile::create(dir / "c.f32", 1);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->append(std::vector<float>(100, 0.5f)));
    // The folder "missing" does not exist, so creating the WAV fails.
    auto failed = capture->write_take(dir / "missing" / "take.wav", 48000, 0, 0);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("failed to create WAV: "));
    // The capture keeps all 100 mono floats, 400 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir / "c.f32"), 100 * sizeof(float));
    // Creating over an existing capture fails rather than reusing it.
    EXPECT_EQ(CaptureFile::create(dir / "c.f32", 1).error().to_string(),
              "failed to create capture file: File exists");
}

}  // namespace
}  // namespace vorlane
