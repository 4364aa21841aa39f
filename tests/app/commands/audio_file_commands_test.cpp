// load_audio_file and get_audio_file_info through the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/core/command_registry.hpp"
#include "support/files.hpp"
#include "support/manual_backend.hpp"
#include "support/recording_sink.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

constexpr const char* kTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

class AudioFileCommands : public testing::Test {
protected:
    AudioFileCommands() {
        state.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
        // One and a half seconds of mono 16-bit sound at 44100 Hz: 44100 * 3 / 2 = 66150 frames,
        // which is the 66150 frames and 1500 ms the tests expect. Each sample is 16384 << 16 =
        // 2^30, half of the 32-bit full scale 2^31, so every peak reads 0.5.
        test::write_wav(wav, std::vector<int>(44100 * 3 / 2, 16384 << 16), 1, 44100, test::kPcm16Wav);
        // A file that has a .wav name but holds text, so the WAV parser has to refuse it.
        std::ofstream(text) << "RIFF but not really";
    }
    CommandResult call(std::string_view name, Json args = Json::object()) { return registry.call(name, args); }
    // Json::update overwrites keys, so `extra` can replace the default filePath or add optional
    // arguments. A failed load records a non-fatal failure and returns a null Json, so the test
    // runs on and its checks on the answer fail too.
    Json load(Json extra = Json::object()) {
        Json args{{"trackId", kTrack}, {"filePath", wav.string()}};
        args.update(extra);
        auto result = call("load_audio_file", args);
        EXPECT_TRUE(result) << result.error();
        return result ? *result : Json();
    }

    test::TempDir dir;
    std::filesystem::path wav = dir / "take.wav";
    std::filesystem::path text = dir / "notes.wav";
    test::RecordingSink events;
    HeadlessDesktop desktop;
    AudioState state;
    // The registry is declared after `state`, `events` and `desktop` because it is built from
    // them, and members are constructed in declaration order.
    CommandRegistry registry{state, events, desktop};
};

TEST_F(AudioFileCommands, LoadAnswersPeaksAndDurationsWithDefaultsForTheOptionalArguments) {
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 44100}}));
    // With no peakBins the answer has 4000 bins. The file is mono, so the left and right peaks are
    // equal.
    auto waveform = load();
    EXPECT_EQ(waveform["peaks"].size(), 4000u);
    EXPECT_EQ(waveform["peaks_l"], waveform["peaks_r"]);
    EXPECT_EQ(waveform["peaks"][0], 0.5);
    EXPECT_EQ(waveform["duration_frames"], 66150);
    EXPECT_EQ(waveform["duration_ms"], 1500);
    std::vector<std::string> keys;
    for (auto& [key, value] : waveform.items()) keys.push_back(key);
    // The order of the keys is part of the answer and is checked here.
    EXPECT_EQ(keys, (std::vector<std::string>{"peaks", "peaks_l", "peaks_r", "duration_ms", "duration_frames"}));

    // A null startFrame is taken as if it were absent. Zero peakBins gives an empty array, not an
    // error.
    EXPECT_EQ(load({{"peakBins", 3}, {"startFrame", nullptr}})["peaks"], (Json{0.5, 0.5, 0.5}));
    EXPECT_EQ(load({{"peakBins", 0}})["peaks"], Json::array());
}

// A file at another rate plays from its copy at the engine's rate, and the answer describes
// that copy: its length in the engine's frames, its waveform on the engine's timeline.
TEST_F(AudioFileCommands, LoadAtAnotherRateAnswersInTheEnginesFrames) {
    // The engine runs at 48000 Hz and the file is at 44100 Hz. Its 2 s are 96000 engine frames,
    // and its click at file frame 44100 lands at engine frame 48000.
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    std::vector<float> samples(2 * 44100, 0.0f);
    samples[44100] = 0.9f;  // a click one second in
    const auto click = dir / "click.wav";
    test::write_wav(click, samples, 1, 44100, test::kFloatWav);
    // One bin per frame of the copy.
    auto waveform = load({{"filePath", click.string()}, {"peakBins", 96000}});
    EXPECT_EQ(waveform["duration_frames"], 96000);
    EXPECT_EQ(waveform["duration_ms"], 2000);
    const auto peaks = waveform["peaks"].get<std::vector<float>>();
    ASSERT_EQ(peaks.size(), 96000u);
    // The loudest bin is the click: one second at 48000 Hz puts it at index 48000.
    EXPECT_EQ(std::max_element(peaks.begin(), peaks.end()) - peaks.begin(), 48000);
}

TEST_F(AudioFileCommands, BadFilesAndArgumentsGetClearErrors) {
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    struct Case {
        const char* name;
        Json args;
        std::string error_start;
    };
    // Each case checks only the start of the error text (rfind at position 0), because the
    // parser's own reason follows the prefix.
    const Case cases[] = {
        {"missing file", {{"trackId", kTrack}, {"filePath", (dir / "gone.wav").string()}},
         "invalid WAV file: cannot read file: No such file or directory"},
        {"not a WAV", {{"trackId", kTrack}, {"filePath", text.string()}}, "invalid WAV file: "},
        {"huge peakBins", {{"trackId", kTrack}, {"filePath", wav.string()}, {"peakBins", 1ull << 40}},
         "peakBins 1099511627776 is more than 1000000"},
        {"bad track id", {{"trackId", "kick"}, {"filePath", wav.string()}}, "invalid track_id: "},
    };
    for (const auto& c : cases) {
        auto result = call("load_audio_file", c.args);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().rfind(c.error_start, 0), 0u) << c.name << ": " << result.error();
    }
    // None of the failed loads left a track in the engine.
    auto count = state.with_engine([](AudioEngine& e) -> std::expected<size_t, std::string> { return e.track_count(); });
    EXPECT_EQ(*count, 0u);
}

// The file here is readable, so the missing engine is the first thing the load trips on.
TEST_F(AudioFileCommands, LoadNeedsAnEngineOnlyAfterTheFileIsRead) {
    auto result = call("load_audio_file", {{"trackId", kTrack}, {"filePath", wav.string()}});
    EXPECT_EQ(result.error(), "Audio engine not initialized");
}

TEST_F(AudioFileCommands, InfoReadsTheHeaderOnly) {
    // Only the header is read, so no engine is needed. 66150 frames is the fixture's file length.
    EXPECT_EQ(*call("get_audio_file_info", {{"filePath", wav.string()}}),
              (Json{{"sample_rate", 44100}, {"channels", 1}, {"duration_frames", 66150}}));
    auto bad = call("get_audio_file_info", {{"filePath", text.string()}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("invalid WAV file: ", 0), 0u);
}

TEST_F(AudioFileCommands, InitRejectsAbsurdEngineSizes) {
    EXPECT_EQ(call("init_audio_engine", {{"sampleRate", 0}}).error(), "unsupported sample rate: 0");
    // 4000000000 is outside the 1 to 65536 frames the error names.
    EXPECT_EQ(call("init_audio_engine", {{"sampleRate", 48000}, {"bufferSize", 4000000000u}}).error(),
              "unsupported buffer size: 4000000000 frames (1 to 65536)");
    // Neither refused init left an engine behind.
    EXPECT_EQ(call("get_transport_state").error(), "Audio engine not initialized");
}

}  // namespace
}  // namespace vorlane
