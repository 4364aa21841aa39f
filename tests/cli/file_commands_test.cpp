// vorlane-cli peaks and convert, run as scripts run them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/json/json.hpp"
#include "support/cli_session.hpp"
#include "support/files.hpp"
#include "support/wav_images.hpp"

namespace vorlane {
namespace {

using test::TempDir;

// Runs the vorlane-cli binary with args and captures its exit status, stdout and stderr.
test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), VORLANE_CLI_PATH);
    return test::run(args);
}

TEST(CliPeaks, PrintsTheMetadataAsOneJsonLine) {
    TempDir dir;
    // Interleaved 16-bit stereo: three frames, (16384, -8192), (0, 0) and (0, 32767).
    const std::vector<int32_t> frames = {16384, -8192, 0, 0, 0, 32767};
    test::write_bytes(dir / "take.wav", test::int_wav({.channels = 2, .sample_rate = 44100, .bits = 16}, frames));
    // 1.5 frames per bin: frame 0, then frames 1 and 2.
    auto printed = cli({"peaks", (dir / "take.wav").string(), "--bins", "2"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    // Values are divided by 32768: 16384 gives 0.5, -8192 gives a magnitude of 0.25, and 32767
    // gives 0.999969482421875. In each bin, peaks holds the larger of the left and right values.
    EXPECT_EQ(printed.out,
              R"({"peaks":[0.5,0.999969482421875],"peaks_l":[0.5,0.0],"peaks_r":[0.25,0.999969482421875],)"
              R"("duration_frames":3,"sample_rate":44100,"channels":2})"
              "\n");

    auto default_bins = cli({"peaks", (dir / "take.wav").string()});
    ASSERT_EQ(default_bins.status, 0) << default_bins.err;
    // Without --bins there are 4000 bins, even though the file holds only three frames.
    EXPECT_EQ(Json::parse(default_bins.out)["peaks"].size(), 4000u);
}

TEST(CliPeaks, FailuresPrintTheSystemsTextAndBadArgumentsTheUsage) {
    TempDir dir;
    auto missing = cli({"peaks", (dir / "missing.wav").string()});
    EXPECT_EQ(missing.status, 1);
    // The system's text for the missing file follows the invalid WAV file prefix, and nothing is
    // written to stdout.
    EXPECT_EQ(missing.err, "invalid WAV file: cannot read file: No such file or directory\n");
    EXPECT_TRUE(missing.out.empty());

    // A non-numeric or negative count, an extra file, and counts above 1000000 (including one
    // beyond 32 bits) are all usage errors.
    const std::vector<std::vector<std::string>> usage_errors = {
        {"peaks"},
        {"peaks", "a.wav", "--bins", "many"},
        {"peaks", "a.wav", "--bins", "-3"},
        {"peaks", "a.wav", "b.wav"},
        {"peaks", "a.wav", "--bins", "1000001"},
        {"peaks", "a.wav", "--bins", "99999999999"}};
    for (const auto& args : usage_errors) {
        auto usage = cli(args);
        EXPECT_EQ(usage.status, 2) << args.back();
        EXPECT_NE(usage.err.find("usage: vorlane-cli peaks FILE [--bins N]"), std::string::npos) << usage.err;
    }
}

TEST(CliConvert, ChoosesTheConversionByExtensionsAndRoundTrips) {
    TempDir dir;
    std::vector<int32_t> values(4000);
    // 24-bit stereo values that step by 2097 modulo 2^23 and are shifted down by 2^22, so they
    // span -4194304 to 4194303 in a scattered order.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i * 2097 % 8388608) - 4194304;
    test::write_bytes(dir / "take.wav", test::int_wav({.channels = 2, .bits = 24}, values));

    // Extensions are matched regardless of case, so .FLAC and .Wav each select their format.
    auto encoded = cli({"convert", (dir / "take.wav").string(), (dir / "take.FLAC").string()});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    // flac -t checks the integrity of the encoded file, and -s keeps it quiet.
    EXPECT_EQ(test::run({"flac", "-t", "-s", (dir / "take.FLAC").string()}).status, 0);
    auto decoded = cli({"convert", (dir / "take.FLAC").string(), (dir / "back.Wav").string()});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    // The round trip through FLAC must give back the same samples as the original 24-bit file.
    EXPECT_EQ(test::sox_samples(dir / "back.Wav", dir), test::sox_samples(dir / "take.wav", dir));
}

TEST(CliConvert, UnknownPairsAreUsageErrorsAndFailuresPrintTheSystemsText) {
    TempDir dir;
    const std::vector<std::vector<std::string>> usage_errors = {
        {"convert", "a.wav"}, {"convert", "a.wav", "b.mp3"}, {"convert", "a.flac", "b.flac"}, {"convert", "a", "b.flac"}};
    for (const auto& args : usage_errors) {
        auto usage = cli(args);
        EXPECT_EQ(usage.status, 2) << args.back();
        EXPECT_NE(usage.err.find("usage: vorlane-cli convert IN OUT"), std::string::npos) << usage.err;
    }
    auto missing = cli({"convert", (dir / "missing.flac").string(), (dir / "out.wav").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "open FLAC: No such file or directory\n");
    // A conversion that fails leaves no output in the folder.
    EXPECT_TRUE(dir.entries().empty());
}

// A FIFO has no end until some program writes to it and closes it: read as a file, it would
// hold the command, and everything after it, for ever. It is refused at once, and so is a folder.
TEST(CliFiles, OnlyRegularFilesAreRead) {
    TempDir dir;
    for (const char* name : {"take.wav", "take.flac", "take.opus"}) {
        // Each FIFO has the extension of a readable format, so only the file-type check can refuse
        // it.
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
    }
    // The folder gets the system's text, Is a directory, rather than the "not a regular file"
    // message the FIFOs get.
    std::filesystem::create_directory(dir / "folder.wav");
    const std::string wav = (dir / "take.wav").string();
    const std::string flac = (dir / "take.flac").string();
    const std::string opus = (dir / "take.opus").string();
    const std::string folder = (dir / "folder.wav").string();
    // Each reading path wraps the same refusal in its own prefix: convert to Opus or FLAC adds
    // "open WAV", and WAV to WAV adds "failed to read WAV".
    const struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"peaks", wav}, "invalid WAV file: cannot read file: not a regular file: " + wav},
        {{"peaks", folder}, "invalid WAV file: cannot read file: Is a directory"},
        {{"convert", wav, (dir / "out.opus").string()},
         "invalid WAV file: open WAV: cannot read file: not a regular file: " + wav},
        {{"convert", wav, (dir / "out.flac").string()},
         "invalid WAV file: open WAV: cannot read file: not a regular file: " + wav},
        {{"convert", wav, (dir / "out.wav").string(), "--rate", "44100"},
         "failed to read WAV: invalid WAV file: cannot read file: not a regular file: " + wav},
        {{"convert", flac, (dir / "out.wav").string()}, "open FLAC: not a regular file: " + flac},
        {{"convert", opus, (dir / "out.wav").string()}, "open opus file: not a regular file: " + opus},
    };
    for (const auto& c : cases) {
        const auto result = cli(c.args);
        EXPECT_EQ(result.status, 1) << c.args[1];
        EXPECT_EQ(result.err, c.text + "\n");
    }
    // The four entries are the three FIFOs and the folder, so no output was created.
    EXPECT_EQ(dir.entries().size(), 4u) << "no output is left behind";

    const std::string track = "00000000-0000-0000-0000-000000000001";
    // The session commands that read files refuse the FIFO in the same way, and the session keeps
    // answering and exits 0.
    auto session = test::run_session({
        {{"id", 1}, {"cmd", "get_audio_file_info"}, {"args", {{"filePath", wav}}}},
        {{"id", 2}, {"cmd", "init_audio_engine"}, {"args", {{"sampleRate", 48000}}}},
        {{"id", 3}, {"cmd", "load_audio_file"}, {"args", {{"trackId", track}, {"filePath", wav}}}},
        {{"id", 4}, {"cmd", "get_audio_file_info"}, {"args", {{"filePath", folder}}}},
        {{"id", 5}, {"cmd", "get_api_url"}},
    });
    EXPECT_EQ(session.status, 0);
    auto answers = session.answers();
    const std::string refused = "invalid WAV file: cannot read file: not a regular file: ";
    EXPECT_EQ(answers[1]["error"], refused + wav);
    // The answer to init_audio_engine is not checked, but load_audio_file must still give the same
    // file refusal.
    EXPECT_EQ(answers[3]["error"], refused + wav);
    EXPECT_EQ(answers[4]["error"], "invalid WAV file: cannot read file: Is a directory");
    // get_api_url is sent with no args and still succeeds, which shows the session went on after
    // the refusals.
    EXPECT_TRUE(answers[5].contains("ok")) << answers[5].dump();
}

}  // namespace
}  // namespace vorlane
