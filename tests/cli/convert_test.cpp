// vorlane-cli convert, run as a process the way scripts and benchmarks run it.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/impulses.hpp"
#include "support/test_signals.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

using test::run;
using test::TempDir;

// Runs vorlane-cli convert, with args placed after the subcommand.
test::ProcessResult convert(std::vector<std::string> args) {
    args.insert(args.begin(), {VORLANE_CLI_PATH, "convert"});
    return run(args);
}

// Full path of name inside dir, as a string for the command line.
std::string at(const TempDir& dir, const char* name) { return (dir / name).string(); }

TEST(ConvertCommand, ConvertsBetweenWavAndOggOpus) {
    TempDir dir;
    test::write_wav(dir / "take.wav", test::sine(44100, 2, 1000.0, 44100, 0.5), 2, 44100);

    auto encoded = convert({at(dir, "take.wav"), at(dir, "take.opus"), "--bitrate", "96000"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    // The external opusinfo tool checks the Ogg Opus stream independently of vorlane's own
    // decoder.
    EXPECT_EQ(run({"opusinfo", at(dir, "take.opus")}).status, 0);

    // The uppercase .WAV extension still selects WAV output. A WAV decoded from Opus is 24-bit
    // PCM, whereas WAV to WAV writes float.
    auto decoded = convert({at(dir, "take.opus"), at(dir, "back.WAV"), "--rate", "44100"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const auto back = test::read_wav(dir / "back.WAV");
    EXPECT_EQ(back.rate, 44100u);
    EXPECT_EQ(back.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);

    // Without --rate, the decoded .ogg comes out at 48000 Hz even though the source was 44100 Hz.
    auto ogg = convert({at(dir, "take.wav"), at(dir, "take.ogg")});
    ASSERT_EQ(ogg.status, 0) << ogg.err;
    auto at48 = convert({at(dir, "take.ogg"), at(dir, "at48.wav")});
    ASSERT_EQ(at48.status, 0) << at48.err;
    EXPECT_EQ(test::read_wav(dir / "at48.wav").rate, 48000u);
}

TEST(ConvertCommand, ConvertsWavToAnotherRateAsFloat) {
    TempDir dir;
    test::write_wav(dir / "take.wav", test::sine(48000, 1, 1000.0, 48000, 0.5), 1, 48000);
    // WAV to WAV requires --rate and writes float samples, unlike the 24-bit PCM that decoding
    // Opus gives.
    auto converted = convert({at(dir, "take.wav"), at(dir, "out.wav"), "--rate", "44100"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const auto wav = test::read_wav(dir / "out.wav");
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.format, test::kFloatWav);
}

// A WAV at another rate keeps its length (rounded to the nearest frame, not padded) and its
// timing (an impulse lands within a frame of its time), first and last frames included.
TEST(ConvertCommand, AnotherRateKeepsLengthAndTiming) {
    const struct {
        uint32_t from;
        uint32_t to;
    } rates[] = {{48000, 44100}, {44100, 48000}, {48000, 96000}, {96000, 48000}};
    for (const auto& r : rates) {
        for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
            SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to << ", " << channels << " channels");
            TempDir dir;
            // Three seconds of input, so the output must be exactly 3 × to frames; for example,
            // 48000 to 44100 gives 132300 frames.
            const size_t frames = 3 * r.from;
            test::write_wav(dir / "in.wav", test::impulse_signal(frames, channels, 0.9f), channels, r.from,
                            test::kPcm24Wav);
            auto converted = convert({at(dir, "in.wav"), at(dir, "out.wav"), "--rate", std::to_string(r.to)});
            ASSERT_EQ(converted.status, 0) << converted.err;
            const auto wav = test::read_wav(dir / "out.wav");
            EXPECT_EQ(wav.rate, r.to);
            EXPECT_EQ(wav.frames(), 3 * r.to) << "three seconds stay three seconds";
            const double ratio = static_cast<double>(r.to) / r.from;
            // ratio maps each input impulse time to its expected output time; for example, an
            // impulse at input frame 48000 should land near frame 44100 when converting from 48000
            // to 44100.
            test::expect_impulses_in_time(test::land_impulses(wav.samples, channels, frames, ratio), 0.2f);
        }
    }
}

TEST(ConvertCommand, ErrorsPrintTheTextAndFail) {
    TempDir dir;
    test::write_wav(dir / "take.wav", test::sine(4800, 1, 1000.0, 48000, 0.5), 1, 48000);
    const auto take = at(dir, "take.wav");
    // Status 1 marks a failure during conversion and prints its message as it is; status 2 marks a
    // bad command line and starts with the subcommand name. --rate is refused for Opus output and
    // required for WAV to WAV.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {{at(dir, "missing.wav"), at(dir, "out.opus")}, 1,
         "invalid WAV file: open WAV: cannot read file: No such file or directory\n"},
        {{at(dir, "missing.opus"), at(dir, "out.wav")}, 1,
         "open opus file: No such file or directory\n"},
        {{take, at(dir, "out.opus"), "--bitrate", "0"}, 1, "failed to set bitrate: invalid argument\n"},
        {{take, at(dir, "out.opus"), "--rate", "44100"}, 1,
         "--rate does not apply: Ogg Opus is always 48000 Hz\n"},
        {{take, at(dir, "out.wav")}, 1, "--rate is required to convert a WAV to WAV\n"},
        {{take, at(dir, "out.mp3")}, 2, "vorlane-cli convert: no conversion from"},
        {{take, at(dir, "out.wav"), "--rate", "fast"}, 2, "vorlane-cli convert: invalid --rate: fast"},
        {{take}, 2, "vorlane-cli convert: expected an input and an output file"},
    };
    for (const auto& c : cases) {
        const auto result = convert(c.args);
        const std::string shown = fmt::format("{}", fmt::join(c.args, " "));
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.err;
        // Only the start of stderr is compared, because some messages go on after the expected
        // text.
        EXPECT_EQ(result.err.substr(0, c.text.size()), c.text) << shown;
    }
    // No failed case leaves an output file behind, not even a partial one.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"take.wav"});
}

}  // namespace
}  // namespace vorlane
