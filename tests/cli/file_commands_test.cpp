// vorlane-cli peaks and convert, run as scripts run them.
#include <gtest/gtest.h>

#include "app/json/json.hpp"
#include "support/files.hpp"
#include "support/wav_images.hpp"

namespace vorlane {
namespace {

using test::TempDir;

test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), VORLANE_CLI_PATH);
    return test::run(args);
}

TEST(CliPeaks, PrintsTheMetadataAsOneJsonLine) {
    TempDir dir;
    const std::vector<int32_t> frames = {16384, -8192, 0, 0, 0, 32767};
    test::write_bytes(dir / "take.wav", test::int_wav({.channels = 2, .sample_rate = 44100, .bits = 16}, frames));
    // 1.5 frames per bin: frame 0, then frames 1 and 2.
    auto printed = cli({"peaks", (dir / "take.wav").string(), "--bins", "2"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out,
              R"({"peaks":[0.5,0.999969482421875],"peaks_l":[0.5,0.0],"peaks_r":[0.25,0.999969482421875],)"
              R"("duration_frames":3,"sample_rate":44100,"channels":2})"
              "\n");

    auto default_bins = cli({"peaks", (dir / "take.wav").string()});
    ASSERT_EQ(default_bins.status, 0) << default_bins.err;
    EXPECT_EQ(Json::parse(default_bins.out)["peaks"].size(), 4000u);
}

TEST(CliPeaks, FailuresPrintTheSystemsTextAndBadArgumentsTheUsage) {
    TempDir dir;
    auto missing = cli({"peaks", (dir / "missing.wav").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "invalid WAV file: cannot read file: No such file or directory\n");
    EXPECT_TRUE(missing.out.empty());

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
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i * 2097 % 8388608) - 4194304;
    test::write_bytes(dir / "take.wav", test::int_wav({.channels = 2, .bits = 24}, values));

    auto encoded = cli({"convert", (dir / "take.wav").string(), (dir / "take.FLAC").string()});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(test::run({"flac", "-t", "-s", (dir / "take.FLAC").string()}).status, 0);
    auto decoded = cli({"convert", (dir / "take.FLAC").string(), (dir / "back.Wav").string()});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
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
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace vorlane
