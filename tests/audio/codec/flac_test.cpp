/*
 * Tests the FLAC encoder and decoder, encode_wav_to_flac and decode_flac_to_wav, against the
 * reference flac, metaflac and sox command-line tools. WAVs are written by sox from test_signal's
 * samples or built byte by byte with the wav_images helpers, then encoded and decoded inside a
 * TempDir and compared sample for sample as sox reads them. FlacParts splits an encoded file into
 * metadata blocks and frames so that blocks can be duplicated or dropped, and set_total_samples
 * rewrites the declared length. Failure cases pin the exact error and check that no output or
 * temporary file is left in the directory.
 */
#include "audio/codec/flac.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/files.hpp"
#include "support/wav_images.hpp"

namespace vorlane {
namespace {

using test::TempDir;

// A signal the encoder has to work on: a tone near full scale plus noise, with both extremes.
std::vector<int32_t> test_signal(size_t frames, int channels, int bits, uint32_t seed) {
    // The seeded generator makes every signal repeatable, so a failing case reproduces with the
    // same samples.
    std::mt19937 random(seed);
    // full is 2^(bits-1), the magnitude of the most negative sample: 32768 for 16 bits and 8388608
    // for 24.
    const double full = std::ldexp(1.0, bits - 1);
    // The standard deviation is full/200, about 164 for 16 bits, which keeps the low bits of every
    // sample random.
    std::normal_distribution<double> noise(0.0, full / 200);
    std::vector<int32_t> values(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < values.size(); ++i) {
        // Values are interleaved, so index i belongs to frame i / channels and channel i %
        // channels; each channel's tone advances 0.01 × (channel + 1) radians per frame.
        const auto frame = static_cast<double>(i / static_cast<size_t>(channels));
        const auto channel = static_cast<double>(i % static_cast<size_t>(channels));
        double tone = 0.8 * full * std::sin(frame * 0.01 * (1 + channel));
        // Clamping to [-full, full - 1] keeps noise peaks inside the signed range of the depth
        // before the cast to int32_t.
        values[i] = static_cast<int32_t>(std::clamp(tone + noise(random), -full, full - 1));
    }
    // Forces the exact minimum and maximum into the first two values, so every round trip covers
    // both extremes even where tone and noise never reach them.
    if (!values.empty()) values[0] = static_cast<int32_t>(-full);
    if (values.size() > 1) values[1] = static_cast<int32_t>(full - 1);
    return values;
}

// Writes the values as a signed-integer WAV at the given depth through sox, so the encoder's input
// comes from a writer other than this project's.
void sox_wav(const std::filesystem::path& path, const TempDir& dir, std::span<const int32_t> values, int bits,
             int channels, uint32_t rate) {
    test::sox_wav(path, dir, test::signed_bytes(values, bits), "signed-integer", bits, channels, rate);
}

// Asks metaflac for six STREAMINFO fields, printed one per line in option order; a failing status
// is reported but the output is still returned for comparison.
std::string metaflac(const std::filesystem::path& flac) {
    auto shown = test::run({"metaflac", "--show-min-blocksize", "--show-max-blocksize", "--show-sample-rate",
                            "--show-channels", "--show-bps", "--show-total-samples", flac.string()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return shown.out;
}

// Builds metaflac's expected output; both block sizes are expected to be 4096 in every case,
// including the 4095-frame stream that is shorter than one block.
std::string stream_info_text(uint32_t rate, int channels, int bits, size_t frames) {
    return fmt::format("4096\n4096\n{}\n{}\n{}\n{}\n", rate, channels, bits, frames);
}

TEST(FlacRoundTrip, EncodesLosslesslyForTheReferenceDecoderAndDecodesBack) {
    struct Case {
        int bits;
        int channels;
        uint32_t rate;
        size_t frames;
    };
    // Lengths cover several blocks plus a partial one (3 × 4096 + 17), less than one block (4095)
    // and exactly one (4096), with depths from 8 to 32 bits and one to eight channels.
    const Case cases[] = {
        {16, 2, 44100, 10000}, {24, 2, 48000, 3 * 4096 + 17}, {8, 1, 22050, 5000},
        {24, 1, 96000, 4095},  {32, 4, 48000, 9000},          {16, 8, 8000, 4096},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit x" << c.channels << " at " << c.rate);
        // Seeding with the frame count gives each case different noise.
        auto values = test_signal(c.frames, c.channels, c.bits, static_cast<uint32_t>(c.frames));
        sox_wav(dir / "in.wav", dir, values, c.bits, c.channels, c.rate);
        // The source samples as sox reads them are the reference that both the reference decoder's
        // output and ours are compared with.
        const auto source = test::sox_samples(dir / "in.wav", dir);

        auto encoded = encode_wav_to_flac(dir / "in.wav", dir / "take.flac");
        // An encode failure ends the whole test here, so later cases do not run.
        ASSERT_TRUE(encoded.has_value()) << encoded.error().to_string();
        // flac -t checks that the reference decoder accepts the stream.
        auto tested = test::run({"flac", "-t", "-s", (dir / "take.flac").string()});
        EXPECT_EQ(tested.status, 0) << tested.err;
        EXPECT_EQ(metaflac(dir / "take.flac"), stream_info_text(c.rate, c.channels, c.bits, c.frames));
        // Decoding with the reference tool as well as with our own decoder tells an encoder fault
        // apart from a decoder fault.
        auto peer = test::run({"flac", "-d", "-f", "-s", (dir / "take.flac").string(), "-o", (dir / "peer.wav").string()});
        ASSERT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(test::sox_samples(dir / "peer.wav", dir), source);

        auto decoded = decode_flac_to_wav(dir / "take.flac", dir / "back.wav");
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        // Our decoder must restore depth, channel count and rate as sox reports them, not only the
        // sample values.
        EXPECT_EQ(test::sox_info(dir / "back.wav", "-b"), std::to_string(c.bits));
        EXPECT_EQ(test::sox_info(dir / "back.wav", "-c"), std::to_string(c.channels));
        EXPECT_EQ(test::sox_info(dir / "back.wav", "-r"), std::to_string(c.rate));
        EXPECT_EQ(test::sox_samples(dir / "back.wav", dir), source);
    }
}

TEST(FlacRoundTrip, FloatWavsBecomeClampedTruncated24BitStreams) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Interleaved stereo, so the eight floats make four frames.
    const std::vector<float> samples = {1.5f, -1.0f, 0.00000001f, nan, 0.5f, -1.5f, -0.25f, 0.999f};
    // Each float is clamped to [-1, 1], scaled by 8388607 and truncated toward zero, and NaN is
    // stored as 0: 0.5 gives 4194303.5, stored as 4194303; -0.25 gives -2097151; 0.999 gives
    // 8380218; and -1.0 becomes -8388607, not the 24-bit minimum.
    const std::vector<int32_t> stored = {8388607, -8388607, 0, 0, 4194303, -8388607, -2097151, 8380218};
    TempDir dir;
    test::write_bytes(dir / "in.wav", test::wav_image({.channels = 2, .bits = 32, .is_float = true},
                                                      test::float_bytes(samples)));
    auto encoded = encode_wav_to_flac(dir / "in.wav", dir / "take.flac");
    ASSERT_TRUE(encoded.has_value()) << encoded.error().to_string();
    // The stream must be declared 24-bit with four frames; the 48000 rate is what wav_image writes
    // when no rate is given.
    EXPECT_EQ(metaflac(dir / "take.flac"), stream_info_text(48000, 2, 24, 4));
    ASSERT_TRUE(decode_flac_to_wav(dir / "take.flac", dir / "back.wav").has_value());
    auto peer = test::run({"flac", "-d", "-f", "-s", (dir / "take.flac").string(), "-o", (dir / "peer.wav").string()});
    ASSERT_EQ(peer.status, 0) << peer.err;
    for (const char* name : {"back.wav", "peer.wav"}) {
        auto read = test::sox_samples(dir / name, dir);
        ASSERT_EQ(read.size(), stored.size()) << name;
        // The read values are shifted right by 8 to compare at 24-bit scale, and our decoder and
        // the reference one must both give the stored values.
        for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(read[i] >> 8, stored[i]) << name << " sample " << i;
    }
}

TEST(FlacRoundTrip, AnEmptyWavMakesAValidEmptyStream) {
    TempDir dir;
    // An integer WAV with no samples at all.
    test::write_bytes(dir / "in.wav", test::int_wav({.channels = 2, .bits = 24}, {}));
    ASSERT_TRUE(encode_wav_to_flac(dir / "in.wav", dir / "take.flac").has_value());
    EXPECT_EQ(test::run({"flac", "-t", "-s", (dir / "take.flac").string()}).status, 0);
    ASSERT_TRUE(decode_flac_to_wav(dir / "take.flac", dir / "back.wav").has_value());
    // sox must report zero samples, and the 24-bit depth must survive the empty round trip.
    EXPECT_EQ(test::sox_info(dir / "back.wav", "-s"), "0");
    EXPECT_EQ(test::sox_info(dir / "back.wav", "-b"), "24");
}

TEST(FlacDecode, ReadsFilesTheReferenceEncoderWrites) {
    struct Case {
        int bits;
        int channels;
        uint32_t rate;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        // Another block size, a seek table, padding and tags.
        {16, 2, 44100, {"-8", "--blocksize=1152", "-T", "ARTIST=someone"}},
        // Frames of more samples than the WAV writer takes at once.
        {24, 3, 96000, {"-5", "--blocksize=16384", "--channel-map=none"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit x" << c.channels);
        sox_wav(dir / "in.wav", dir, test_signal(40000, c.channels, c.bits, 3), c.bits, c.channels, c.rate);
        std::vector<std::string> command = {"flac", "-s", "-f"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        // Command: fixed flags first, then the case's options, then input and output paths.
        command.insert(command.end(), {(dir / "in.wav").string(), "-o", (dir / "ref.flac").string()});
        auto made = test::run(command);
        ASSERT_EQ(made.status, 0) << made.err;
        auto decoded = decode_flac_to_wav(dir / "ref.flac", dir / "back.wav");
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        // Both sides are read through sox, so the decoded WAV must match the source WAV sample for
        // sample.
        EXPECT_EQ(test::sox_samples(dir / "back.wav", dir), test::sox_samples(dir / "in.wav", dir));
    }
}

// A FLAC file as its metadata blocks (each with its header) and the audio frames after them.
struct FlacParts {
    // Each block is kept whole, its 4-byte header included, so join writes it back unchanged apart
    // from the last-block flag.
    std::vector<std::vector<uint8_t>> blocks;
    // Everything after the last metadata block.
    std::vector<uint8_t> frames;

    explicit FlacParts(const std::vector<uint8_t>& file) {
        // Skips the 4-byte fLaC marker at the start of the file.
        size_t at = 4;
        bool last = false;
        while (!last) {
            // The high bit of a block header marks the last metadata block, and the loop stops
            // after reading that block.
            last = file[at] & 0x80;
            // 24-bit big-endian length of the block body that follows the 4-byte header.
            size_t length = size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
            blocks.emplace_back(file.begin() + static_cast<ptrdiff_t>(at),
                                file.begin() + static_cast<ptrdiff_t>(at + 4 + length));
            at += 4 + length;
        }
        frames.assign(file.begin() + static_cast<ptrdiff_t>(at), file.end());
    }

    // Block type from the first header byte, with the last-block flag masked off.
    static int type(const std::vector<uint8_t>& block) { return block[0] & 0x7f; }

    std::vector<uint8_t> join() const {
        std::vector<uint8_t> out = {'f', 'L', 'a', 'C'};
        for (size_t i = 0; i < blocks.size(); ++i) {
            auto block = blocks[i];
            // Rewrites the last-block flag so only the final block carries it; after a block is
            // inserted, removed or appended, the copied flags would otherwise end the metadata too
            // early or never.
            block[0] = static_cast<uint8_t>((block[0] & 0x7f) | (i + 1 == blocks.size() ? 0x80 : 0));
            out.insert(out.end(), block.begin(), block.end());
        }
        out.insert(out.end(), frames.begin(), frames.end());
        return out;
    }
};

constexpr int kStreamInfo = 0;
constexpr int kVorbisComment = 4;

// STREAMINFO's 36-bit total sample count, in a file whose first block is STREAMINFO.
void set_total_samples(std::vector<uint8_t>& flac, uint64_t total) {
    // Byte 21 is 4 marker bytes, 4 header bytes and 13 bytes into STREAMINFO; its high nibble
    // belongs to the preceding field and is kept, while its low nibble takes bits 32–35 of total.
    flac[21] = static_cast<uint8_t>((flac[21] & 0xf0) | ((total >> 32) & 0x0f));
    // The low 32 bits go big-endian into bytes 22–25: 20000 (0x4E20) writes 0, 0, 0x4E, 0x20.
    for (int i = 0; i < 4; ++i) flac[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(total >> (24 - 8 * i));
}

class FlacDecodeFaults : public testing::Test {
protected:
    // Every test starts from a valid 10000-frame 16-bit stereo encoding of a seeded signal;
    // values_ keeps those samples for comparison with decoded output.
    void SetUp() override {
        values_ = test_signal(10000, 2, 16, 11);
        sox_wav(dir_ / "source.wav", dir_, values_, 16, 2, 48000);
        ASSERT_TRUE(encode_wav_to_flac(dir_ / "source.wav", dir_ / "valid.flac").has_value());
        valid_ = test::read_bytes(dir_ / "valid.flac");
        // Removing the source WAV leaves valid.flac as the only file, which the decode helper's
        // directory check relies on.
        std::filesystem::remove(dir_ / "source.wav");
    }

    // Decodes `flac` bytes; on failure, checks that no WAV (or temporary file) was left.
    std::expected<void, AudioError> decode(const std::vector<uint8_t>& flac) {
        test::write_bytes(dir_ / "in.flac", flac);
        auto decoded = decode_flac_to_wav(dir_ / "in.flac", dir_ / "out.wav");
        if (!decoded) {
            // Only in.flac and valid.flac may remain, so neither out.wav nor any temporary file
            // may survive a failed decode.
            EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"in.flac", "valid.flac"})) << "left a file behind";
        }
        return decoded;
    }

    TempDir dir_;
    std::vector<int32_t> values_;
    std::vector<uint8_t> valid_;
};

TEST_F(FlacDecodeFaults, InputThatIsNotAFlacStreamFailsToOpen) {
    // A 10-byte tag header beginning with ID3 ahead of a valid stream; the decoder must report the
    // tag, not a generic missing marker.
    std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    id3.insert(id3.end(), valid_.begin(), valid_.end());
    // The right marker followed by random bytes: only the error prefix is pinned, because which
    // check fails first depends on the bytes.
    std::vector<uint8_t> marker_then_garbage = {'f', 'L', 'a', 'C'};
    auto garbage = test::random_bytes(5000, 2);
    marker_then_garbage.insert(marker_then_garbage.end(), garbage.begin(), garbage.end());

    const std::pair<const char*, std::vector<uint8_t>> not_flac[] = {
        {"empty", {}},
        {"random", test::random_bytes(5000, 1)},
        {"a WAV", test::int_wav({}, std::vector<int32_t>(100, 5))},
    };
    for (const auto& [name, bytes] : not_flac) {
        SCOPED_TRACE(name);
        auto decoded = decode(bytes);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), AudioError::other("open FLAC: not a FLAC stream: the fLaC marker is missing"));
    }
    auto tagged = decode(id3);
    ASSERT_FALSE(tagged.has_value());
    EXPECT_EQ(tagged.error().to_string(), "open FLAC: stream starts with an ID3 tag instead of the FLAC marker");

    auto damaged = decode(marker_then_garbage);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_TRUE(damaged.error().to_string().starts_with("open FLAC: ")) << damaged.error().to_string();

    // Calls the decoder directly, since the helper would write in.flac; with no input file the
    // message carries the system error text.
    auto missing = decode_flac_to_wav(dir_ / "missing.flac", dir_ / "out.wav");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), AudioError::other("open FLAC: No such file or directory"));
}

TEST_F(FlacDecodeFaults, StreamInfoAndVorbisCommentMustEachAppearOnce) {
    // The cases below need STREAMINFO first and a VORBIS_COMMENT somewhere, so both are asserted
    // before any editing.
    FlacParts parts(valid_);
    ASSERT_EQ(FlacParts::type(parts.blocks.front()), kStreamInfo);
    auto comment = std::ranges::find_if(parts.blocks, [](const auto& b) { return FlacParts::type(b) == kVorbisComment; });
    ASSERT_NE(comment, parts.blocks.end());

    FlacParts two_stream_infos = parts;
    // The duplicate STREAMINFO goes right after the first, so the decoder meets it before any
    // audio.
    two_stream_infos.blocks.insert(two_stream_infos.blocks.begin() + 1, parts.blocks.front());
    FlacParts two_comments = parts;
    two_comments.blocks.push_back(*comment);
    FlacParts no_stream_info = parts;
    // Without STREAMINFO, the first block is of some other type.
    no_stream_info.blocks.erase(no_stream_info.blocks.begin());

    const std::pair<FlacParts, std::string> cases[] = {
        {two_stream_infos, "open FLAC: encountered second streaminfo block"},
        {two_comments, "open FLAC: encountered second Vorbis comment block"},
        {no_stream_info, "open FLAC: streaminfo block missing"},
    };
    for (const auto& [flac, message] : cases) {
        SCOPED_TRACE(message);
        auto decoded = decode(flac.join());
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), AudioError::other(message));
    }
}

TEST_F(FlacDecodeFaults, DamagedOrShortAudioFailsAndLeavesNoWav) {
    auto cut = valid_;
    cut.resize(cut.size() / 2);
    auto flipped = valid_;
    // A single flipped bit in the middle of the file must be detected.
    flipped[flipped.size() / 2] ^= 0x10;
    auto overclaimed = valid_;
    // Declares 20000 samples per channel while the frames hold only 10000.
    set_total_samples(overclaimed, 20000);

    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"cut in half", cut}, {"one bit flipped", flipped}, {"fewer frames than declared", overclaimed}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        auto decoded = decode(bytes);
        ASSERT_FALSE(decoded.has_value());
        // All three must fail with Kind::Other and a "read FLAC block: " prefix, which means
        // opening succeeded and reading the audio failed.
        EXPECT_EQ(decoded.error().kind(), AudioError::Kind::Other);
        EXPECT_TRUE(decoded.error().to_string().starts_with("read FLAC block: ")) << decoded.error().to_string();
    }
    // Decoded again for the exact text, which gives how many samples came before the stream ran
    // out.
    auto short_of_declared = decode(overclaimed);
    ASSERT_FALSE(short_of_declared.has_value());
    EXPECT_EQ(short_of_declared.error().to_string(), "read FLAC block: stream ends after 10000 of 20000 samples");
}

TEST_F(FlacDecodeFaults, TheDeclaredLengthLimitsTheWavAndZeroMeansUnknown) {
    // Pairs of declared total and expected WAV frames: a shorter declared length cuts the WAV
    // there, mid-block at 5000 and at the first block boundary at 4096, while 0 decodes all 10000
    // frames.
    const std::pair<uint64_t, size_t> cases[] = {{5000, 5000}, {4096, 4096}, {0, 10000}};
    for (auto [declared, frames] : cases) {
        SCOPED_TRACE(testing::Message() << "declared " << declared);
        auto flac = valid_;
        set_total_samples(flac, declared);
        auto decoded = decode(flac);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        auto samples = test::sox_samples(dir_ / "out.wav", dir_);
        // Stereo, so the WAV holds twice as many samples as frames.
        ASSERT_EQ(samples.size(), frames * 2);
        // Samples are shifted right by 16 to compare with the 16-bit source values.
        for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i] >> 16, values_[i]) << i;
        // Removed so the next case starts without the previous output.
        std::filesystem::remove(dir_ / "out.wav");
    }
}

TEST_F(FlacDecodeFaults, AWavThatCannotBeCreatedIsReported) {
    // The parent folder does not exist, so creating the WAV fails and the error carries the system
    // text.
    auto decoded = decode_flac_to_wav(dir_ / "valid.flac", dir_ / "missing-folder" / "out.wav");
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), AudioError::other("create WAV: No such file or directory"));
}

TEST(FlacEncode, RejectsInputsItCannotEncodeAndWritesNothing) {
    TempDir dir;
    const std::vector<int32_t> ten(90, 100);
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> wav;  // none: the file does not exist
        AudioError error;
    };
    const Case cases[] = {
        {"missing", std::nullopt,
         AudioError::invalid_wav("open WAV: cannot read file: No such file or directory")},
        {"not a WAV", test::random_bytes(300, 5), AudioError::invalid_wav("open WAV: not a RIFF/WAVE file")},
        {"cut short", test::wav_image({}, test::pcm_bytes(ten, 16), 400),
         AudioError::invalid_wav("open WAV: truncated data chunk: 400 bytes declared, 180 present")},
        {"nine channels", test::int_wav({.channels = 9}, ten),
         AudioError::other("FLAC config verify: invalid number of channels")},
        {"rate beyond FLAC", test::int_wav({.sample_rate = 1100000}, ten),
         AudioError::other("FLAC config verify: invalid sample rate")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // in.wav is removed first, so the missing case finds no file and each case reads only its
        // own input.
        std::filesystem::remove(dir / "in.wav");
        if (c.wav) test::write_bytes(dir / "in.wav", *c.wav);
        auto encoded = encode_wav_to_flac(dir / "in.wav", dir / "out.flac");
        ASSERT_FALSE(encoded.has_value());
        EXPECT_EQ(encoded.error(), c.error);
        // Rejected input must not create an output file.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.flac"));
    }
    test::write_bytes(dir / "in.wav", test::int_wav({}, ten));
    // A readable WAV with its output in a missing folder, so only the FLAC write fails.
    auto unwritable = encode_wav_to_flac(dir / "in.wav", dir / "missing-folder" / "out.flac");
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error(), AudioError::other("write FLAC file: No such file or directory"));
    // Only the input remains: no partial FLAC and no temporary file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
}

TEST(FlacEncode, ReplacesAnExistingFileWhole) {
    TempDir dir;
    // A 1 MiB random file far larger than the encoding already sits at the output path; any of its
    // bytes left past the new end would make flac -t fail.
    test::write_bytes(dir / "out.flac", test::random_bytes(1 << 20, 9));
    test::write_bytes(dir / "in.wav", test::int_wav({.channels = 2}, test_signal(3000, 2, 16, 4)));
    ASSERT_TRUE(encode_wav_to_flac(dir / "in.wav", dir / "out.flac").has_value());
    EXPECT_EQ(test::run({"flac", "-t", "-s", (dir / "out.flac").string()}).status, 0);
    // No temporary file remains beside the output.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.flac"}));
}

}  // namespace
}  // namespace vorlane
