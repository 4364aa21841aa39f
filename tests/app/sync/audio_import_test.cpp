// Importing outside WAV files into a track through the command surface.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/codec/wav.hpp"
#include "base/base64.hpp"
#include "support/manual_backend.hpp"
#include "support/store_test.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

constexpr const char* kTrack = "1b2c3d4e-5f60-4718-8a9b-0c1d2e3f4a5b";

class AudioImport : public test::StoreTest {
protected:
    void start_engine(uint32_t rate) {
        state_.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
        ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", rate}}));
    }
    CommandResult import(Json args) {
        if (!args.contains("trackId")) args["trackId"] = kTrack;
        if (!args.contains("projectSampleRate")) args["projectSampleRate"] = 48000;
        return call("import_audio_file", args);
    }
    // One second of silence at `rate` with a single full-scale sample at `click_frame`.
    std::filesystem::path click_file(uint32_t rate, uint64_t click_frame, const std::string& name) {
        std::vector<float> samples(rate, 0.0f);
        samples[click_frame] = 0.9f;
        auto path = scratch() / name;
        test::write_wav(path, samples, 1, rate, test::kFloatWav);
        return path;
    }
};

TEST_F(AudioImport, AFileAtTheProjectRateIsStoredAsItIs) {
    start_engine(48000);
    auto source = click_file(48000, 1000, "same.wav");
    auto imported = import({{"filePath", source.string()}, {"peakBins", 100}});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)["sample_rate"], 48000);
    EXPECT_EQ((*imported)["duration_frames"], 48000);
    EXPECT_EQ((*imported)["duration_ms"], 1000);
    EXPECT_EQ((*imported)["channels"], 1);
    EXPECT_EQ((*imported)["peaks"].size(), 100u);
    auto stored = std::filesystem::path((*imported)["wav_path"].get<std::string>());
    EXPECT_EQ(stored.filename(), (*imported)["take_id"].get<std::string>() + ".wav");
    EXPECT_TRUE(test::read_text(stored) == test::read_text(source)) << "the stored copy differs";

    // The same file as bytes.
    auto bytes = test::read_bytes(source);
    std::string base64;
    {
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        size_t i = 0;
        for (; i + 2 < bytes.size(); i += 3) {
            uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
            for (int s = 18; s >= 0; s -= 6) base64.push_back(alphabet[(v >> s) & 63]);
        }
        if (i < bytes.size()) {
            uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
            base64.push_back(alphabet[(v >> 18) & 63]);
            base64.push_back(alphabet[(v >> 12) & 63]);
            base64.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
            base64.push_back('=');
        }
    }
    ASSERT_EQ(decode_base64(base64).value(), bytes);
    auto from_bytes = import({{"fileBytes", base64}});
    ASSERT_TRUE(from_bytes) << from_bytes.error();
    EXPECT_TRUE(test::read_text((*from_bytes)["wav_path"].get<std::string>()) == test::read_text(source));
}

TEST_F(AudioImport, AFileAtAnotherRateLandsSampleAlignedAtTheProjectRate) {
    start_engine(48000);
    auto source = click_file(44100, 22050, "cd.wav");  // the click half a second in
    auto imported = import({{"filePath", source.string()}});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)["sample_rate"], 48000);
    EXPECT_EQ((*imported)["duration_frames"], 48000);
    auto stored = WavFile::load((*imported)["wav_path"].get<std::string>());
    ASSERT_TRUE(stored);
    const auto& samples = stored->samples;
    size_t loudest = static_cast<size_t>(std::max_element(samples.begin(), samples.end(),
                                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                                         samples.begin());
    EXPECT_NEAR(static_cast<double>(loudest), 24000.0, 1.0);
}

TEST_F(AudioImport, RefusalsSayWhatWasWrong) {
    auto good = click_file(48000, 0, "good.wav");
    test::write_text(scratch() / "not.wav", "this is not a WAV file");
    struct Case {
        const char* what;
        Json args;
        std::string error_start;
    };
    const Case cases[] = {
        {"neither source", Json::object(), "either file_path or file_bytes must be provided"},
        {"not base64", {{"fileBytes", "!!!!"}}, "invalid base64: Invalid symbol 33, offset 0."},
        {"base64 of no WAV", {{"fileBytes", ""}}, "invalid WAV"},
        {"not a WAV", {{"filePath", (scratch() / "not.wav").string()}}, "invalid WAV file: "},
        {"no engine", {{"filePath", good.string()}}, "Audio engine not initialized"},
        {"track id", {{"filePath", good.string()}, {"trackId", "abc"}}, "invalid track_id: "},
        {"too many bins", {{"filePath", good.string()}, {"peakBins", 5000000}}, "peakBins 5000000 is more than 1000000"},
    };
    for (const auto& c : cases) {
        auto refused = import(c.args);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_TRUE(refused.error().starts_with(c.error_start)) << c.what << ": " << refused.error();
    }
}

}  // namespace
}  // namespace vorlane
