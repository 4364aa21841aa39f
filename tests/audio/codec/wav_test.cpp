/*
 * Loads WAV data through WavFile and WavFileMetadata and checks the samples, format, peaks and
 * errors they report. Whole-file loads are checked for exact normalisation of every integer depth,
 * for floats kept as stored, for files made by sox, and for refused images, where loading from
 * bytes and from a path must give equal errors. The peak tests fix how frames split into bins and
 * how NaN, mono and extra channels are treated. They also check that WavFileMetadata, reading
 * block by block, matches a reference over all samples and WavFile's own peaks. bad_images feeds
 * both the WavFile and the WavFileMetadata error tests.
 */
#include "audio/codec/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "support/files.hpp"
#include "support/reference_peaks.hpp"
#include "support/wav_files.hpp"
#include "support/wav_images.hpp"

namespace vorlane {
namespace {

using test::TempDir;
using test::WavHeader;
using test::WavSpec;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One integer depth: the raw values stored in the image, and the floats a load must give for them.
struct DepthCase {
    uint16_t bits;
    std::vector<int32_t> stored;
    std::vector<float> expected;
};

// Integer samples are divided by 2^(bits-1): the negative extreme is exactly -1.0 and the
// positive one falls just short (32-bit rounds up to 1.0 in float).
const DepthCase kDepthCases[] = {
    {8, {-128, -1, 0, 1, 127}, {-1.0f, -0.0078125f, 0.0f, 0.0078125f, 0.9921875f}},
    {16, {-32768, -1, 0, 1, 32767}, {-1.0f, -0x1p-15f, 0.0f, 0x1p-15f, 0.999969482421875f}},
    {24, {-8388608, -1, 0, 1, 8388607}, {-1.0f, -0x1p-23f, 0.0f, 0x1p-23f, 0.99999988079071044921875f}},
    {32,
     {std::numeric_limits<int32_t>::min(), -1, 0, 1, std::numeric_limits<int32_t>::max()},
     {-1.0f, -0x1p-31f, 0.0f, 0x1p-31f, 1.0f}},
};

TEST(WavFileLoad, NormalisesEveryIntegerDepthExactlyWithBothHeaderKinds) {
    for (const auto& c : kDepthCases) {
        // Each depth is built with both the plain and the extensible format header, and both must
        // load the same.
        for (auto header : {WavHeader::Plain, WavHeader::Extensible}) {
            SCOPED_TRACE(testing::Message() << c.bits << "-bit, extensible " << (header == WavHeader::Extensible));
            auto image = test::int_wav({.channels = 1, .sample_rate = 44100, .bits = c.bits, .header = header}, c.stored);
            auto wav = WavFile::load_from_bytes(image);
            ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
            EXPECT_EQ(wav->sample_rate, 44100u);
            EXPECT_EQ(wav->channels, 1u);
            // Equality is exact, e.g. the 16-bit value 32767 ÷ 32768 = 0.999969482421875.
            EXPECT_EQ(wav->samples, c.expected);
        }
    }
}

TEST(WavFileLoad, KeepsFloatSamplesAsStored) {
    const std::vector<float> stored = {1.5f, -2.0f, 0.25f, kInf, kNaN, 1e-30f};
    for (auto header : {WavHeader::Plain, WavHeader::Extensible}) {
        auto image = test::wav_image({.channels = 2, .bits = 32, .is_float = true, .header = header},
                                     test::float_bytes(stored));
        auto wav = WavFile::load_from_bytes(image);
        ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
        ASSERT_EQ(wav->samples.size(), stored.size());
        EXPECT_EQ(wav->channels, 2u);
        for (size_t i = 0; i < stored.size(); ++i) {
            // Compared bit by bit, so that NaN, which never equals itself, and infinity are
            // checked as stored.
            EXPECT_EQ(std::bit_cast<uint32_t>(wav->samples[i]), std::bit_cast<uint32_t>(stored[i])) << i;
        }
    }
}

// Files written by sox, with whatever header it chooses (it picks the extensible one for
// 24-bit and for more than two channels), load with the values sox was given.
TEST(WavFileLoad, ReadsFilesWrittenBySox) {
    struct Case {
        int bits;
        bool is_float;
        int channels;
    };
    // The cases span depths and channel counts, so sox writes both header kinds; the checks after
    // the loop confirm this.
    const Case cases[] = {{8, false, 1}, {16, false, 2}, {24, false, 2}, {24, false, 3},
                          {32, false, 4}, {16, false, 4}, {32, true, 2}};
    TempDir dir;
    // A fixed seed, so each run feeds sox the same values.
    std::mt19937 random(7);
    std::set<uint16_t> header_kinds;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit float " << c.is_float << " x" << c.channels);
        const size_t count = 999 * static_cast<size_t>(c.channels);
        std::vector<float> expected(count);
        std::vector<uint8_t> raw;
        if (c.is_float) {
            std::uniform_real_distribution<float> value(-1.0f, 1.0f);
            for (auto& v : expected) v = value(random);
            raw = test::float_bytes(expected);
        } else {
            std::vector<int32_t> values(count);
            const int64_t full = int64_t{1} << (c.bits - 1);
            // Values span the full signed range of the depth, e.g. −128 to 127 for 8 bits.
            std::uniform_int_distribution<int64_t> value(-full, full - 1);
            for (auto& v : values) v = static_cast<int32_t>(value(random));
            // The first two samples are forced to the two extremes, so every case covers full
            // scale.
            values[0] = static_cast<int32_t>(-full);
            values[1] = static_cast<int32_t>(full - 1);
            const auto scale = static_cast<double>(full);
            // Expected floats are the value ÷ 2^(bits − 1), computed in double and then narrowed
            // to float.
            for (size_t i = 0; i < count; ++i) expected[i] = static_cast<float>(values[i] / scale);
            // sox takes raw 8-bit input as signed; the WAV it writes stores it unsigned.
            raw = test::signed_bytes(values, c.bits);
        }
        test::sox_wav(dir / "out.wav", dir, raw, c.is_float ? "floating-point" : "signed-integer", c.bits, c.channels,
                      44100);
        // Records each written file's format tag, so the checks after the loop know which header
        // kinds were read.
        header_kinds.insert(test::format_tag(test::read_bytes(dir / "out.wav")));

        auto wav = WavFile::load(dir / "out.wav");
        ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
        EXPECT_EQ(wav->sample_rate, 44100u);
        EXPECT_EQ(wav->channels, c.channels);
        EXPECT_EQ(wav->samples, expected);
    }
    EXPECT_TRUE(header_kinds.contains(0xfffe)) << "sox wrote no extensible header";
    EXPECT_TRUE(header_kinds.contains(1)) << "sox wrote no plain PCM header";
}

struct BadImage {
    const char* name;
    std::vector<uint8_t> image;
    std::string message;  // empty: libsndfile's own wording, not pinned here
};

// Images the reader refuses, each for a different reason. The AIFF file is made in `dir`.
std::vector<BadImage> bad_images(const TempDir& dir) {
    const std::vector<int32_t> ten(10, 1000);
    std::vector<uint8_t> cut_header = test::int_wav({}, ten);
    // An image of ten samples cut to 30 bytes, so it ends inside the header.
    cut_header.resize(30);
    std::vector<uint8_t> no_data_chunk = test::int_wav({}, {});
    // An image with no samples, less its last 8 bytes.
    no_data_chunk.resize(no_data_chunk.size() - 8);
    // sox writes a short 16-bit sine at 8000 Hz as AIFF, a valid file in a different container.
    auto made = test::run({"sox", "-n", "-r", "8000", "-b", "16", (dir / "tone.aiff").string(), "synth", "0.01", "sine"});
    // Any sox failure stops the test with sox's own error text.
    if (made.status != 0) throw std::runtime_error("sox failed: " + made.err);
    return {
        {"empty", {}, "invalid WAV file: the file is empty"},
        {"random bytes", test::random_bytes(1000, 1), "invalid WAV file: not a RIFF/WAVE file"},
        {"AIFF", test::read_bytes(dir / "tone.aiff"), "invalid WAV file: not a RIFF/WAVE file"},
        {"data cut short", test::wav_image({}, test::pcm_bytes(ten, 16), 1000),
         "invalid WAV file: truncated data chunk: 1000 bytes declared, 20 present"},
        {"64-bit float", test::wav_image({.bits = 64, .is_float = true}, std::vector<uint8_t>(64)),
         "invalid WAV file: unsupported sample format: 64 bit float"},
        {"header cut short", cut_header, ""},
        {"no data chunk", no_data_chunk, ""},
        {"no channels", test::int_wav({.channels = 0}, {}), ""},
    };
}

TEST(WavFileLoad, RejectsBadImagesWithTheReadersDescription) {
    TempDir dir;
    for (const auto& c : bad_images(dir)) {
        SCOPED_TRACE(c.name);
        auto wav = WavFile::load_from_bytes(c.image);
        ASSERT_FALSE(wav.has_value());
        EXPECT_EQ(wav.error().kind(), AudioError::Kind::InvalidWav);
        // Cases with no pinned message must still carry some detail text.
        if (!c.message.empty()) {
            EXPECT_EQ(wav.error().to_string(), c.message);
        } else {
            EXPECT_FALSE(wav.error().detail().empty());
        }
        // The same bytes from a file fail the same way.
        test::write_bytes(dir / "bad.wav", c.image);
        auto loaded = WavFile::load(dir / "bad.wav");
        ASSERT_FALSE(loaded.has_value());
        // The errors must compare equal as whole values, not just by their text.
        EXPECT_EQ(loaded.error(), wav.error());
    }
}

TEST(WavFileLoad, ReportsAFileThatCannotBeReadWithTheSystemsText) {
    TempDir dir;
    auto missing = WavFile::load(dir / "missing.wav");
    ASSERT_FALSE(missing.has_value());
    // The system's message is appended after "cannot read file: ".
    EXPECT_EQ(missing.error(), AudioError::invalid_wav("cannot read file: No such file or directory"));

    // A folder path fails at read time with its own system text.
    auto folder = WavFile::load(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), AudioError::invalid_wav("cannot read file: Is a directory"));
}

// Builds a WavFile directly in memory, with no file, for the peak tests.
WavFile wav_of(std::vector<float> samples, uint16_t channels) {
    return WavFile{.samples = std::move(samples), .sample_rate = 48000, .channels = channels};
}

// 1000 frames in 3 bins: frames per bin 333.33…, so bins cover 0–332, 333–665 and 666–999.
TEST(WavFilePeaks, BinBoundariesFollowTheFractionalFramesPerBin) {
    // Each pair gives the frame of the spike and the bin it must raise. Bins start at floor(b ×
    // 1000 ÷ 3), that is at 0, 333 and 666, so frames 332 and 333 fall on either side of the first
    // boundary.
    const std::pair<size_t, size_t> spike_in_bin[] = {{0, 0}, {332, 0}, {333, 1}, {665, 1}, {666, 2}, {999, 2}};
    for (auto [frame, bin] : spike_in_bin) {
        SCOPED_TRACE(testing::Message() << "spike at frame " << frame);
        // 1000 stereo frames all at 0.125, so every bin without the spike peaks at 0.125.
        std::vector<float> samples(2000, 0.125f);
        samples[frame * 2 + 1] = -0.75f;  // right channel, negative
        auto wav = wav_of(samples, 2);
        std::vector<float> expected(3, 0.125f);
        expected[bin] = 0.75f;
        // The mixed peaks take magnitudes over all channels, so the −0.75 spike raises its bin to
        // 0.75.
        EXPECT_EQ(wav.peak_data(3), expected);
        auto [left, right] = wav.peak_data_stereo(3);
        EXPECT_EQ(left, std::vector<float>(3, 0.125f));
        EXPECT_EQ(right, expected);
    }
}

TEST(WavFilePeaks, MoreBinsThanFramesGiveOneFramePerBinThenZeros) {
    auto wav = wav_of({0.5f, -0.25f, 0.0f, -1.0f, 0.125f, 0.0f}, 2);
    // Three stereo frames go into five bins. The first three bins get one frame each, and their
    // mixed peaks are max(0.5, 0.25), max(0, 1.0) and max(0.125, 0). Bins 3 and 4 stay at 0.
    EXPECT_EQ(wav.peak_data(5), (std::vector<float>{0.5f, 1.0f, 0.125f, 0.0f, 0.0f}));
    auto [left, right] = wav.peak_data_stereo(5);
    EXPECT_EQ(left, (std::vector<float>{0.5f, 0.0f, 0.125f, 0.0f, 0.0f}));
    EXPECT_EQ(right, (std::vector<float>{0.25f, 1.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(WavFilePeaks, EmptyAndDegenerateInputsKeepTheirShapes) {
    auto some = wav_of({0.5f, 0.5f}, 2);
    // Zero bins give empty results, even when samples are present.
    EXPECT_TRUE(some.peak_data(0).empty());
    EXPECT_EQ(some.peak_data_stereo(0), (std::pair<std::vector<float>, std::vector<float>>{}));

    auto none = wav_of({}, 2);
    // No samples give empty results, whatever the bin count.
    EXPECT_TRUE(none.peak_data(100).empty());
    EXPECT_TRUE(none.peak_data_stereo(100).first.empty());
    EXPECT_TRUE(none.peak_data_stereo(100).second.empty());

    // Samples but no whole frame (or no channels): bins of zeros.
    for (const auto& wav : {wav_of({0.5f}, 2), wav_of({0.5f, 0.5f}, 0)}) {
        // A lone sample on two channels, or samples with zero channels, give all-zero bins, one
        // for each requested bin.
        EXPECT_EQ(wav.peak_data(4), std::vector<float>(4, 0.0f));
        auto [left, right] = wav.peak_data_stereo(4);
        EXPECT_EQ(left, std::vector<float>(4, 0.0f));
        EXPECT_EQ(right, std::vector<float>(4, 0.0f));
    }
}

TEST(WavFilePeaks, NaNNeverCountsAndFloatPeaksAreNotClamped) {
    auto wav = wav_of({kNaN, 0.25f, -kNaN, -1.5f, kNaN, kNaN}, 1);
    // Six mono samples go into three bins of two. −1.5 gives 1.5 rather than 1.0, and the last
    // bin, which holds only NaN, gives 0.
    EXPECT_EQ(wav.peak_data(3), (std::vector<float>{0.25f, 1.5f, 0.0f}));
    EXPECT_EQ(wav.peak_data_stereo(3).first, (std::vector<float>{0.25f, 1.5f, 0.0f}));
}

TEST(WavFilePeaks, MonoUsesChannelZeroTwiceAndExtraChannelsOnlyCountInTheMix) {
    auto mono = wav_of({0.1f, -0.9f, 0.3f, 0.4f}, 1);
    auto [mono_l, mono_r] = mono.peak_data_stereo(2);
    // For mono, both sides equal the mixed peaks.
    EXPECT_EQ(mono_l, mono.peak_data(2));
    EXPECT_EQ(mono_r, mono.peak_data(2));

    // Four channels, one frame per bin: channels 2 and 3 are loud.
    auto quad = wav_of({0.1f, 0.2f, 0.9f, 0.0f, 0.3f, 0.4f, 0.0f, -0.8f}, 4);
    // In the mix, frame 0's largest magnitude is 0.9 on channel 2 and frame 1's is 0.8 on channel
    // 3.
    EXPECT_EQ(quad.peak_data(2), (std::vector<float>{0.9f, 0.8f}));
    auto [left, right] = quad.peak_data_stereo(2);
    // Left and right come only from channels 0 and 1, so the louder channels 2 and 3 never reach
    // them.
    EXPECT_EQ(left, (std::vector<float>{0.1f, 0.3f}));
    EXPECT_EQ(right, (std::vector<float>{0.2f, 0.4f}));
}

TEST(WavFileMetadataLoad, GivesPeaksAndFormatAndRoundsAPartialFrameDown) {
    TempDir dir;
    // Stereo 16-bit with 15 samples of data: 7 whole frames and half of another.
    std::vector<int32_t> values = {16384, -32768, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8192, 4096, 32767};
    test::write_bytes(dir / "take.wav", test::int_wav({.channels = 2, .sample_rate = 44100, .bits = 16}, values));
    auto metadata = WavFileMetadata::load(dir / "take.wav", 2);
    ASSERT_TRUE(metadata.has_value()) << metadata.error().to_string();
    // The trailing 32767 is half a frame and is dropped.
    EXPECT_EQ(metadata->duration_frames, 7u);
    EXPECT_EQ(metadata->sample_rate, 44100u);
    EXPECT_EQ(metadata->channels, 2u);
    // 3.5 frames per bin: frames 0–2 and 3–6.
    EXPECT_EQ(metadata->peaks, (std::vector<float>{1.0f, 0.25f}));
    // Frame 0 gives 16384 ÷ 32768 = 0.5 on the left and 32768 ÷ 32768 = 1.0 on the right. Frame 6
    // gives 8192 ÷ 32768 = 0.25 and 4096 ÷ 32768 = 0.125.
    EXPECT_EQ(metadata->peaks_l, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(metadata->peaks_r, (std::vector<float>{1.0f, 0.125f}));

    auto missing = WavFileMetadata::load(dir / "missing.wav", 2);
    ASSERT_FALSE(missing.has_value());
    // A missing file fails with the same text as a whole-file load.
    EXPECT_EQ(missing.error().to_string(), "invalid WAV file: cannot read file: No such file or directory");
}

// Interleaved samples for a file of `format`: integers at full 32-bit scale with the bits
// below the depth clear, or floats with NaN, infinity and values past 1.0. The level changes
// every few frames so neighbouring bins differ, and the last frame is the loudest, so a bin
// that wrongly takes it (or wrongly leaves it) shows.
template <typename Sample>
std::vector<Sample> take_samples(size_t frames, uint16_t channels, int format) {
    // Seeded from the sample count, so each case repeats from run to run and cases of different
    // sizes differ.
    std::mt19937 random(static_cast<uint32_t>(frames * channels));
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<Sample> samples(frames * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The level steps through 13 values, from 1/16 to 13/16, changing every 5 samples.
        const double value = noise(random) * static_cast<double>(1 + (i / 5) % 13) / 16.0;
        if constexpr (std::is_same_v<Sample, float>) {
            samples[i] = static_cast<float>(value);
        } else {
            const int depth_shift = format == test::kPcm16Wav ? 16 : 8;
            // Scaled to the 32-bit range, then the low 16 or 8 bits are cleared, so the value fits
            // a 16-bit or 24-bit file exactly.
            samples[i] = static_cast<int>(value * 2147483648.0) >> depth_shift << depth_shift;
        }
    }
    if constexpr (std::is_same_v<Sample, float>) {
        for (size_t i = 3; i < samples.size(); i += 997) samples[i] = kNaN;
        for (size_t i = 11; i < samples.size(); i += 4099) samples[i] = -kInf;
        for (size_t i = 17; i < samples.size(); i += 1009) samples[i] = 1.75f;
        if (!samples.empty()) samples.back() = -3.0f;
    } else if (!samples.empty()) {
        samples.back() = std::numeric_limits<int>::min();
    }
    return samples;
}

// The normalised samples of a file as libsndfile reads them: float data as stored, integer
// data divided by 2^(bits - 1), here as the left-justified value divided by 2^31.
std::vector<float> normalised_samples(const std::filesystem::path& path, int format) {
    auto contents = test::read_wav(path);
    if (format == test::kFloatWav) return contents.samples;
    std::vector<float> samples(contents.integers.size());
    // 0x1p-31 is 2^−31, which turns the left-justified 32-bit value into a normalised float; the
    // most negative int gives exactly −1.0.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(contents.integers[i]) * 0x1p-31f;
    return samples;
}

// Peaks of real files read a block at a time equal those computed over all of the file's
// samples at once, for each sample format, with lengths that fall on no block or bin
// boundary, bins that span many blocks and bins that outnumber the frames.
TEST(WavFileMetadataLoad, PeaksEqualThoseOfTheWholeFile) {
    struct Case {
        const char* name;
        int format;
        uint16_t channels;
        size_t frames;
        size_t bins;
    };
    const Case cases[] = {
        {"16-bit mono", test::kPcm16Wav, 1, 100003, 4000},
        {"16-bit stereo", test::kPcm16Wav, 2, 299999, 7},
        {"24-bit stereo", test::kPcm24Wav, 2, 100003, 4000},
        {"24-bit mono, last frame in no bin", test::kPcm24Wav, 1, 4002, 7},
        {"float stereo", test::kFloatWav, 2, 77777, 4000},
        {"float mono", test::kFloatWav, 1, 8193, 3},
        {"24-bit, three channels", test::kPcm24Wav, 3, 20001, 100},
        {"16-bit stereo, shorter than one bin", test::kPcm16Wav, 2, 5, 4000},
        {"float stereo, one frame", test::kFloatWav, 2, 1, 4000},
        {"24-bit stereo, no bins", test::kPcm24Wav, 2, 1000, 0},
        {"24-bit stereo, empty", test::kPcm24Wav, 2, 0, 4000},
        {"float mono, empty", test::kFloatWav, 1, 0, 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "take.wav";
        if (c.format == test::kFloatWav) {
            test::write_wav(path, take_samples<float>(c.frames, c.channels, c.format), c.channels, 44100, c.format);
        } else {
            test::write_wav(path, take_samples<int>(c.frames, c.channels, c.format), c.channels, 44100, c.format);
        }
        // The reference is computed in one pass over all of the file's samples, as the test reader
        // returns them.
        const auto expected = test::reference_peaks(normalised_samples(path, c.format), c.channels, c.bins);

        // WavFileMetadata reads the file in blocks, and its peaks must match the reference
        // exactly.
        auto metadata = WavFileMetadata::load(path, c.bins);
        ASSERT_TRUE(metadata.has_value()) << metadata.error().to_string();
        EXPECT_EQ(metadata->peaks, expected.all);
        EXPECT_EQ(metadata->peaks_l, expected.left);
        EXPECT_EQ(metadata->peaks_r, expected.right);
        // The frame count, rate and channels must come through as well, for the empty files too.
        EXPECT_EQ(metadata->duration_frames, c.frames);
        EXPECT_EQ(metadata->sample_rate, 44100u);
        EXPECT_EQ(metadata->channels, c.channels);

        // And those of the file loaded whole.
        auto whole = WavFile::load(path);
        ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
        // The peaks must also equal those of the same file loaded whole.
        EXPECT_EQ(metadata->peaks, whole->peak_data(c.bins));
        EXPECT_EQ(std::pair(metadata->peaks_l, metadata->peaks_r), whole->peak_data_stereo(c.bins));
    }
}

TEST(WavFileMetadataLoad, FailsWithTheErrorsOfLoadingTheWholeFile) {
    TempDir dir;
    for (const auto& c : bad_images(dir)) {
        SCOPED_TRACE(c.name);
        test::write_bytes(dir / "bad.wav", c.image);
        auto metadata = WavFileMetadata::load(dir / "bad.wav", 4000);
        ASSERT_FALSE(metadata.has_value());
        auto whole = WavFile::load(dir / "bad.wav");
        ASSERT_FALSE(whole.has_value());
        // Metadata loading must fail with an error equal to the whole-file load's, not merely one
        // with similar text.
        EXPECT_EQ(metadata.error(), whole.error());
        if (!c.message.empty()) {
            EXPECT_EQ(metadata.error().to_string(), c.message);
        }
    }
    // Paths that cannot be read at all: a missing file and a folder.
    const std::pair<std::filesystem::path, std::string> unreadable[] = {
        {dir / "missing.wav", "invalid WAV file: cannot read file: No such file or directory"},
        {dir.path(), "invalid WAV file: cannot read file: Is a directory"},
    };
    for (const auto& [path, message] : unreadable) {
        SCOPED_TRACE(path);
        auto metadata = WavFileMetadata::load(path, 4000);
        ASSERT_FALSE(metadata.has_value());
        EXPECT_EQ(metadata.error().to_string(), message);
    }
}

}  // namespace
}  // namespace vorlane
