// The recording commands through the registry, with a hand-driven backend and a private
// store folder.
#include <gtest/gtest.h>

#include "app/core/command_registry.hpp"
#include "audio/codec/wav.hpp"
#include "support/file_size_limit.hpp"
#include "support/files.hpp"
#include "support/manual_backend.hpp"
#include "support/recording_sink.hpp"
#include "support/stderr_capture.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

constexpr const char* kTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kProject = "3f0e3c1e-7d2b-4a57-9a0b-5c8f2b1d6e4f";
constexpr uint64_t kMiB = 1048576;

class RecordingCommands : public testing::Test {
protected:
    RecordingCommands() {
        // The factory keeps a raw pointer to each backend it builds in backend_, so the tests
        // drive whichever backend was built last. Its one input channel makes every take mono.
        state->make_backend = [this] {
            auto backend = std::make_unique<test::ManualBackend>();
            backend->input_channels = 1;
            backend_ = backend.get();
            return backend;
        };
        // The hook reads free_bytes at each check, so a test can change it between starts. An
        // empty value stands for free space that cannot be read.
        state->available_disk_bytes = [this](const std::filesystem::path&) { return free_bytes; };
        // The registry is built only after the state's hooks are set. Takes land under the config
        // folder, in Vorlane/recordings/<project>.
        registry = std::make_unique<CommandRegistry>(*state, events, desktop, config.path() / "Vorlane");
    }

    CommandResult call(std::string_view name, Json args = Json::object()) { return registry->call(name, args); }
    // This uses EXPECT rather than ASSERT, so the test goes on after a failure. It then answers
    // with an empty Json so the caller's lookups still run.
    Json ok(std::string_view name, Json args = Json::object()) {
        auto result = call(name, args);
        EXPECT_TRUE(result) << name << ": " << result.error();
        return result.value_or(Json());
    }
    std::filesystem::path recording_dir() const { return config.path() / "Vorlane" / "recordings" / kProject; }

    // Arms the track and records `frames` input frames, sample n being n ÷ 2^20.
    Json record(uint64_t frames) {
        ok("arm_track", {{"trackId", kTrack}});
        ok("start_recording", {{"projectId", kProject}});
        // The capture opens only after an output buffer of 512 frames has been rendered. The
        // latency compensation later trims one buffer from the take, so duration is frames - 512.
        backend_->render(512);  // the output buffer that opens the capture
        // Frame f holds (f + 1) / 2^20. Every value below 2^24 is exact in a float, so a sample
        // reads back as its frame number.
        backend_->feed(frames, [](size_t f, uint16_t) { return static_cast<float>(f + 1) / 1048576.0f; });
        return ok("stop_recording");
    }

    test::TempDir config;
    test::RecordingSink events;
    HeadlessDesktop desktop;
    std::unique_ptr<AudioState> state = std::make_unique<AudioState>();
    std::unique_ptr<CommandRegistry> registry;
    test::ManualBackend* backend_ = nullptr;
    std::optional<uint64_t> free_bytes = 10'000 * kMiB;
};

TEST_F(RecordingCommands, ArmRecordAndStopAnswerTheTake) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    EXPECT_EQ(call("start_recording", {{"projectId", kProject}}).error(), "no track armed");
    EXPECT_EQ(call("stop_recording").error(), "not recording");
    // rfind with position 0 checks that the error starts with this prefix.
    EXPECT_EQ(call("arm_track", {{"trackId", "drums"}}).error().rfind("invalid track_id: ", 0), 0u);

    ok("arm_track", {{"trackId", kTrack}});
    EXPECT_EQ(ok("is_track_armed", {{"trackId", kTrack}}), true);
    auto started = ok("start_recording", {{"projectId", kProject}});
    EXPECT_EQ(started["track_id"], kTrack);
    EXPECT_TRUE(state->polling->load()) << "the event pump runs while recording";
    EXPECT_EQ(ok("is_recording"), Json({{"recording", true}}));
    backend_->render(512);
    backend_->feed(10000, [](size_t, uint16_t) { return 0.5f; });
    auto stopped = ok("stop_recording");

    std::string take = started["take_id"];
    EXPECT_EQ(started["recordings"], Json::array({{{"take_id", take}, {"track_id", kTrack}}}));
    auto path = (recording_dir() / (take + ".wav")).string();
    // 10000 frames fed, minus the 512 trimmed, gives 9488.
    const Json recorded{{"take_id", take},     {"track_id", kTrack}, {"duration_frames", 10000 - 512},
                        {"start_frame", 0},    {"wav_path", path},   {"channels", 1},
                        {"takes", Json::array()}};
    // The one track's take at the top, and again as the only one of "recordings".
    Json expected = recorded;
    expected["recordings"] = Json::array({recorded});
    EXPECT_EQ(stopped.dump(), expected.dump());
    EXPECT_EQ(ok("get_transport_state")["playing"], false) << "the stop stops the transport";
    // The file is mono, so its sample count equals the trimmed duration of 9488.
    EXPECT_EQ(WavFile::load(path)->samples.size(), 10000u - 512u);

    ok("disarm_track", {{"trackId", kTrack}});
    EXPECT_EQ(ok("is_track_armed", {{"trackId", kTrack}}), false);
    // A project id that walks out of the recordings folder is refused.
    EXPECT_EQ(call("start_recording", {{"projectId", "../elsewhere"}}).error().rfind("invalid project_id: ", 0), 0u);
}

TEST_F(RecordingCommands, ReplacingTheEngineIsRefusedWhileRecordingAndTheTakeGoesOn) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("arm_track", {{"trackId", kTrack}});
    ok("start_recording", {{"projectId", kProject}});
    backend_->render(512);
    backend_->feed(4800, [](size_t, uint16_t) { return 0.5f; });
    auto* recording_backend = backend_;
    // The refused init still ran the factory, which overwrote backend_ with a backend that nothing
    // uses.
    EXPECT_EQ(call("init_audio_engine", {{"sampleRate", 44100}}).error(), "stop the recording first");
    backend_ = recording_backend;  // the refused engine's backend went with it
    backend_->feed(4800, [](size_t, uint16_t) { return 0.5f; });
    auto stopped = ok("stop_recording");
    // Both feeds of 4800 frames arrive, so the take holds 9600 - 512 = 9088 frames.
    EXPECT_GT(stopped["duration_frames"].get<uint64_t>(), 4800u) << "both halves are in the take";
    ok("init_audio_engine", {{"sampleRate", 44100}});  // and once stopped, the engine can go
}

TEST_F(RecordingCommands, ACaptureFailureIsToldWhileRecordingAndByTheStop) {
    constexpr uint64_t kKept = 48000;  // mono frames the disk takes before it is full
    const Json failed = "failed to write capture file: File too large";
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("arm_track", {{"trackId", kTrack}});
    ok("start_recording", {{"projectId", kProject}});
    backend_->render(512);
    {
        // 48000 mono float frames are 192000 bytes. The limit lasts only for this block, and the
        // feed of 96000 frames runs past it.
        test::FileSizeLimit full_disk(kKept * sizeof(float));
        backend_->feed(96000, [](size_t f, uint16_t) { return static_cast<float>(f + 1) / 1048576.0f; });
        ASSERT_TRUE(test::wait_until([&] { return ok("is_recording").contains("capture_error"); }));
    }
    EXPECT_EQ(ok("is_recording"), Json({{"recording", true}, {"capture_error", failed}}));
    // The interface hears of it as it happens, once.
    auto told = [&] {
        std::vector<Json> payloads;
        for (const auto& e : events.events()) {
            if (e.name == "audio-device-error") payloads.push_back(e.payload);
        }
        return payloads;
    };
    ASSERT_TRUE(test::wait_until([&] { return !told().empty(); }));
    auto stopped = ok("stop_recording");
    // The device error is sent once, though every write after the limit fails.
    EXPECT_EQ(told(), std::vector<Json>{Json({{"reason", failed}})});
    EXPECT_EQ(stopped["capture_error"], failed);
    EXPECT_EQ(stopped["captured_frames"], kKept);
    EXPECT_EQ(stopped["duration_frames"], kKept - 512);
    auto take = WavFile::load(stopped["wav_path"].get<std::string>());
    ASSERT_TRUE(take);
    ASSERT_EQ(take->samples.size(), kKept - 512);
    // The last kept sample reads 48000, so the file holds the first 48000 frames in order.
    EXPECT_EQ(std::lround(take->samples.back() * 1048576.0), static_cast<long>(kKept));
    EXPECT_EQ(ok("is_recording"), Json({{"recording", false}}));

    ok("transport_set_position", {{"frame", 0}});
    // A fresh take after the failure carries no error: 4800 - 512 = 4288 frames.
    auto next = record(4800);
    EXPECT_FALSE(next.contains("capture_error"));
    EXPECT_EQ(next["duration_frames"], 4800 - 512);
}

// A latency offset longer than the take would trim all of it away: the stop is refused,
// the recording and its playback end, and the capture stays for the next load to recover.
TEST_F(RecordingCommands, ATakeTheLatencyTrimWouldEmptyIsRefusedAndItsCaptureKept) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    // An offset of 48000 frames is longer than the 4800 frames fed, so the trim would leave
    // nothing.
    ok("set_manual_latency", {{"offsetFrames", 48000}});
    ok("arm_track", {{"trackId", kTrack}});
    auto started = ok("start_recording", {{"projectId", kProject}});
    backend_->render(512);
    backend_->feed(4800, [](size_t, uint16_t) { return 0.5f; });
    auto refused = call("stop_recording");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "take would be empty after the latency trim; the capture is kept");
    EXPECT_EQ(ok("is_recording"), Json({{"recording", false}}));
    EXPECT_EQ(ok("get_transport_state")["playing"], false) << "the playback ends with the recording";
    // The raw capture is named after the take id, the sample rate and the channel count.
    std::string capture = started["take_id"].get<std::string>() + ".capture-48000Hz-1ch.f32";
    EXPECT_TRUE(std::filesystem::exists(recording_dir() / capture));
    // The refused stop already ended the recording.
    EXPECT_EQ(call("stop_recording").error(), "not recording");
}

TEST_F(RecordingCommands, FreeSpaceBelowFiftyMegabytesRefusesAndBelowFiveHundredWarns) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("arm_track", {{"trackId", kTrack}});
    // 49 MiB plus 1000 bytes is reported as 49 MB, which is under the 50 MB minimum. The start is
    // refused before the folder is made.
    free_bytes = 49 * kMiB + 1000;
    EXPECT_EQ(call("start_recording", {{"projectId", kProject}}).error(),
              "Not enough disk space to record — only 49 MB available. At least 50 MB is required.");
    EXPECT_EQ(ok("is_recording"), Json({{"recording", false}}));
    EXPECT_FALSE(std::filesystem::exists(recording_dir()));

    // 499 MB is under 500 MB, so the start goes ahead and a warning is written to stderr.
    free_bytes = 499 * kMiB;
    test::StderrCapture log;
    ASSERT_TRUE(call("start_recording", {{"projectId", kProject}}));
    EXPECT_TRUE(log.contains("[recording] WARNING: low disk space — only 499 MB available in " +
                             recording_dir().string() + ". Recording may fail if disk fills up."));
    EXPECT_EQ(ok("is_recording"), Json({{"recording", true}}));

    free_bytes.reset();  // unreadable: no check
    ok("stop_recording");
    ASSERT_TRUE(call("start_recording", {{"projectId", kProject}}));
}

TEST_F(RecordingCommands, AFailedInputOpenAnswersTheDeviceError) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("arm_track", {{"trackId", kTrack}});
    backend_->fail_input_open = AudioError::stream("Device unavailable");
    EXPECT_EQ(call("start_recording", {{"projectId", kProject}}).error(), "stream error: Device unavailable");
    EXPECT_EQ(ok("is_recording"), Json({{"recording", false}}));
    EXPECT_EQ(ok("get_transport_state")["playing"], false);
    // The folder exists but stays empty. The space check comes before the folder is made, and the
    // failed input open comes after.
    EXPECT_TRUE(std::filesystem::is_empty(recording_dir()));
}

TEST_F(RecordingCommands, ALoopRecordingIsCutIntoItsPasses) {
    struct Case {
        uint64_t duration;
        std::vector<uint64_t> passes;
    };
    // Loop 0..96000 from frame 0; a pass shorter than a tenth of the loop is dropped.
    const Case cases[] = {{250000, {96000, 96000, 58000}}, {201000, {96000, 96000}}};
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("set_loop_region", {{"enabled", true}, {"startFrame", 0}, {"endFrame", 96000}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        ok("transport_set_position", {{"frame", 0}});
        // The 512 extra frames make up for the trim, so duration_frames equals c.duration.
        auto stopped = record(c.duration + 512);  // the compensation trims one buffer
        EXPECT_EQ(stopped["duration_frames"], c.duration);
        EXPECT_FALSE(std::filesystem::exists(stopped["wav_path"].get<std::string>())) << "the passes replace it";
        const auto& takes = stopped["takes"];
        ASSERT_EQ(takes.size(), c.passes.size());
        uint64_t offset = 0;
        for (size_t i = 0; i < takes.size(); ++i) {
            EXPECT_EQ(takes[i]["duration_frames"], c.passes[i]);
            EXPECT_EQ(takes[i]["start_frame"], 0);
            EXPECT_EQ(takes[i]["track_id"], kTrack);
            EXPECT_NE(takes[i]["take_id"], stopped["take_id"]);
            auto pass = WavFile::load(takes[i]["wav_path"].get<std::string>());
            ASSERT_TRUE(pass);
            ASSERT_EQ(pass->samples.size(), c.passes[i]);
            // Each pass continues where the one before ended (frame n holds n ÷ 2^20, trimmed by 512).
            EXPECT_EQ(std::lround(pass->samples[0] * 1048576.0), static_cast<long>(offset + 513));
            offset += c.passes[i];
        }
        // Each case starts with an empty recordings folder.
        for (const auto& entry : std::filesystem::directory_iterator(recording_dir())) {
            std::filesystem::remove(entry.path());
        }
    }
}

TEST_F(RecordingCommands, AStartBeforeTheLoopKeepsItsLeadInWithTheFirstPass) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("set_loop_region", {{"enabled", true}, {"startFrame", 48000}, {"endFrame", 96000}});
    // The loop runs 48000..96000 and the take starts at 0. The 48000-frame lead-in joins the first
    // pass, giving 96000 frames from frame 0. Then comes a 48000-frame pass. The last 6000 frames
    // are at least 4800, a tenth of the loop, so they are kept.
    auto stopped = record(150000 + 512);
    const auto& takes = stopped["takes"];
    ASSERT_EQ(takes.size(), 3u);
    EXPECT_EQ(takes[0]["duration_frames"], 96000);
    EXPECT_EQ(takes[0]["start_frame"], 0);
    EXPECT_EQ(takes[1]["duration_frames"], 48000);
    EXPECT_EQ(takes[1]["start_frame"], 48000);
    EXPECT_EQ(takes[2]["duration_frames"], 6000);
}

}  // namespace
}  // namespace vorlane
