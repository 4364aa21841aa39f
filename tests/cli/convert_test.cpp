// vorlane-cli convert, run as a process the way scripts and benchmarks run it.
#include <gtest/gtest.h>

#include "support/codec_files.hpp"
#include "support/test_signals.hpp"

namespace vorlane {
namespace {

using test::quoted;
using test::run;
using test::ScratchDir;

test::CommandResult convert(const std::string& args) { return run(std::string(VORLANE_CLI_PATH) + " convert " + args); }

TEST(ConvertCommand, ConvertsBetweenWavAndOggOpus) {
    ScratchDir dir;
    test::write_wav(dir / "take.wav", test::sine(44100, 2, 1000.0, 44100, 0.5), 2, 44100);

    auto encoded = convert(quoted(dir / "take.wav") + " " + quoted(dir / "take.opus") + " --bitrate 96000");
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    EXPECT_EQ(run("opusinfo " + quoted(dir / "take.opus")).status, 0);

    auto decoded = convert(quoted(dir / "take.opus") + " " + quoted(dir / "back.WAV") + " --rate 44100");
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    const auto back = test::read_wav(dir / "back.WAV");
    EXPECT_EQ(back.rate, 44100u);
    EXPECT_EQ(back.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);

    auto ogg = convert(quoted(dir / "take.wav") + " " + quoted(dir / "take.ogg"));
    ASSERT_EQ(ogg.status, 0) << ogg.output;
    auto at48 = convert(quoted(dir / "take.ogg") + " " + quoted(dir / "at48.wav"));
    ASSERT_EQ(at48.status, 0) << at48.output;
    EXPECT_EQ(test::read_wav(dir / "at48.wav").rate, 48000u);
}

TEST(ConvertCommand, ConvertsWavToAnotherRateAsFloat) {
    ScratchDir dir;
    test::write_wav(dir / "take.wav", test::sine(48000, 1, 1000.0, 48000, 0.5), 1, 48000);
    auto converted = convert(quoted(dir / "take.wav") + " " + quoted(dir / "out.wav") + " --rate 44100");
    ASSERT_EQ(converted.status, 0) << converted.output;
    const auto wav = test::read_wav(dir / "out.wav");
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

TEST(ConvertCommand, ErrorsPrintTheTextAndFail) {
    ScratchDir dir;
    test::write_wav(dir / "take.wav", test::sine(4800, 1, 1000.0, 48000, 0.5), 1, 48000);
    const auto take = quoted(dir / "take.wav");
    const struct {
        std::string args;
        int status;
        std::string text;
    } cases[] = {
        {quoted(dir / "missing.wav") + " " + quoted(dir / "out.opus"), 1,
         "invalid WAV file: open WAV: cannot read file: No such file or directory\n"},
        {quoted(dir / "missing.opus") + " " + quoted(dir / "out.wav"), 1,
         "open opus file: No such file or directory\n"},
        {take + " " + quoted(dir / "out.opus") + " --bitrate 0", 1, "failed to set bitrate: invalid argument\n"},
        {take + " " + quoted(dir / "out.opus") + " --rate 44100", 1,
         "--rate does not apply: Ogg Opus is always 48000 Hz\n"},
        {take + " " + quoted(dir / "out.wav"), 1, "--rate is required to convert a WAV to WAV\n"},
        {take + " " + quoted(dir / "out.mp3"), 2, "vorlane-cli convert: no conversion from"},
        {take + " " + quoted(dir / "out.wav") + " --rate fast", 2, "vorlane-cli convert: invalid --rate: fast"},
        {take, 2, "vorlane-cli convert: expected an input and an output file"},
    };
    for (const auto& c : cases) {
        const auto result = convert(c.args);
        EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.output;
        EXPECT_EQ(result.output.substr(0, c.text.size()), c.text) << c.args;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"take.wav"});
}

}  // namespace
}  // namespace vorlane
