// Importing outside audio files into a track through the command surface.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio/codec/flac.hpp"
#include "audio/codec/ogg_opus.hpp"
#include "audio/codec/wav.hpp"
#include "base/base64.hpp"
#include "support/manual_backend.hpp"
#include "support/store_test.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

// The track id used whenever a test passes none of its own.
constexpr const char* kTrack = "1b2c3d4e-5f60-4718-8a9b-0c1d2e3f4a5b";

class AudioImport : public test::StoreTest {
protected:
    // A ManualBackend factory lets the engine start without a real audio device.
    void start_engine(uint32_t rate) {
        state_.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
        ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", rate}}));
    }
    // Fills trackId and a project rate of 48000 unless the case supplies its own, so refusal cases
    // can override just one argument.
    CommandResult import(Json args) {
        if (!args.contains("trackId")) args["trackId"] = kTrack;
        if (!args.contains("projectSampleRate")) args["projectSampleRate"] = 48000;
        return call("import_audio_file", args);
    }
    // One second of silence at `rate` with a single full-scale sample at `click_frame`.
    std::filesystem::path click_file(uint32_t rate, uint64_t click_frame, const std::string& name) {
        // One channel with rate samples is exactly one second, so click_frame must be below rate.
        std::vector<float> samples(rate, 0.0f);
        samples[click_frame] = 0.9f;
        auto path = scratch() / name;
        test::write_wav(path, samples, 1, rate, test::kFloatWav);
        return path;
    }
};

// Same rate in and out means no resampling, so the stored take must be a byte-for-byte copy of the
// source.
TEST_F(AudioImport, AFileAtTheProjectRateIsStoredAsItIs) {
    start_engine(48000);
    auto source = click_file(48000, 1000, "same.wav");
    // peakBins sets how many peak values come back, here 100.
    auto imported = import({{"filePath", source.string()}, {"peakBins", 100}});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)["sample_rate"], 48000);
    EXPECT_EQ((*imported)["duration_frames"], 48000);
    EXPECT_EQ((*imported)["duration_ms"], 1000);
    EXPECT_EQ((*imported)["channels"], 1);
    EXPECT_EQ((*imported)["peaks"].size(), 100u);
    auto stored = std::filesystem::path((*imported)["wav_path"].get<std::string>());
    // The stored file takes its name from the take id that the answer reports.
    EXPECT_EQ(stored.filename(), (*imported)["take_id"].get<std::string>() + ".wav");
    EXPECT_TRUE(test::read_text(stored) == test::read_text(source)) << "the stored copy differs";

    // The same file as bytes.
    auto bytes = test::read_bytes(source);
    // Standard base64: every 3 bytes become 4 characters, and a 1- or 2-byte tail becomes 2 or 3
    // characters padded with = to 4. For example, the bytes 0x4D 0x61 give TWE=.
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
    // Checking the hand-made encoding against decode_base64 first means a later failure points at
    // the import, not at this encoder.
    ASSERT_EQ(decode_base64(base64).value(), bytes);
    // The same bytes sent inline instead of as a path must produce the same stored file.
    auto from_bytes = import({{"fileBytes", base64}});
    ASSERT_TRUE(from_bytes) << from_bytes.error();
    EXPECT_TRUE(test::read_text((*from_bytes)["wav_path"].get<std::string>()) == test::read_text(source));
}

TEST_F(AudioImport, AFileAtAnotherRateLandsSampleAlignedAtTheProjectRate) {
    start_engine(48000);
    // 22050 of 44100 frames is half a second, which at 48000 is frame 24000.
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
    // Resampling may shift the peak, so one frame either way is allowed.
    EXPECT_NEAR(static_cast<double>(loudest), 24000.0, 1.0);
}

// Where the loudest sample of a stored take lies.
size_t loudest_frame(const std::filesystem::path& wav) {
    auto stored = WavFile::load(wav);
    EXPECT_TRUE(stored);
    if (!stored) return 0;
    const auto& samples = stored->samples;
    auto at = std::max_element(samples.begin(), samples.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return static_cast<size_t>(at - samples.begin()) / stored->channels;
}

// The file info reports each file at its own rate: FLAC keeps 44100, Opus reports 48000. Both must
// still import as one second at 48000 with the click near frame 24000.
TEST_F(AudioImport, FlacAndOpusFilesComeInAtTheProjectRateWithTheirTiming) {
    start_engine(48000);
    auto wav = click_file(44100, 22050, "cd.wav");
    const auto flac = scratch() / "Bass Line.flac";
    const auto opus = scratch() / "idea.opus";
    ASSERT_TRUE(encode_wav_to_flac(wav, flac));
    ASSERT_TRUE(encode_wav_to_ogg_opus(wav, opus, 96000));

    struct Case {
        std::filesystem::path file;
        Json info;  // what the question about the rate is asked from
        size_t click_tolerance;
    };
    const Case cases[] = {
        {flac, {{"sample_rate", 44100}, {"channels", 1}, {"duration_frames", 44100}}, 1},
        // Opus decodes at 48 kHz: its length is counted there, the encoder's delay left out.
        {opus, {{"sample_rate", 48000}, {"channels", 1}, {"duration_frames", 48000}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        auto info = call("get_audio_file_info", {{"filePath", c.file.string()}});
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(*info, c.info);
        auto imported = import({{"filePath", c.file.string()}});
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ((*imported)["sample_rate"], 48000);
        EXPECT_EQ((*imported)["duration_frames"], 48000);
        EXPECT_NEAR(static_cast<double>(loudest_frame((*imported)["wav_path"].get<std::string>())), 24000.0,
                    static_cast<double>(c.click_tolerance));
    }
}

TEST_F(AudioImport, ADamagedFlacOrOpusFileLeavesNothingBehind) {
    start_engine(48000);
    // A folder of its own, so that other tests' takes do not change the count.
    const auto folder = scratch() / "takes";
    // Takes go to a new folder of this test's own, so only files from these imports are counted.
    ASSERT_TRUE(state_.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        engine.set_recording_dir(folder);
        return {};
    }));
    auto wav = click_file(48000, 100, "ok.wav");
    // The first import creates the folder, and the check below confirms that takes land in it.
    auto first = import({{"filePath", wav.string()}});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(std::filesystem::path((*first)["wav_path"].get<std::string>()).parent_path(), folder);
    auto files_in_folder = [&] {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    };
    const auto before = files_in_folder();

    const auto flac = scratch() / "whole.flac";
    const auto opus = scratch() / "whole.opus";
    ASSERT_TRUE(encode_wav_to_flac(wav, flac));
    ASSERT_TRUE(encode_wav_to_ogg_opus(wav, opus, 64000));
    // Keeps the first half of a valid file, so decoding starts normally and then fails partway
    // through.
    auto cut_in_half = [&](const std::filesystem::path& whole, const std::string& name) {
        auto bytes = test::read_bytes(whole);
        bytes.resize(bytes.size() / 2);
        auto path = scratch() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    // Starts with the FLAC marker but holds nothing a decoder can use.
    test::write_text(scratch() / "junk.flac", "fLaC and nothing a decoder could use");
    struct Case {
        std::filesystem::path file;
        std::string error_start;
    };
    // The truncated Opus case has an empty prefix, so any error text is accepted for it.
    const Case cases[] = {
        {scratch() / "junk.flac", "invalid FLAC file: "},
        {cut_in_half(flac, "half.flac"), "read FLAC block: "},
        {cut_in_half(opus, "half.opus"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        auto refused = import({{"filePath", c.file.string()}});
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with(c.error_start)) << refused.error();
        // A refused import must remove any partial take it started writing.
        EXPECT_EQ(files_in_folder(), before) << "a partial take was left in the folder";
    }
}

// The engine is never started here, yet the track id, peak count and source errors are still
// reported. Those checks therefore come before the engine check, and only the fully valid case
// reaches it.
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
