// Engine commands through the registry, with a hand-driven backend in place of a device.
#include <gtest/gtest.h>

#include "app/core/command_registry.hpp"
#include "support/manual_backend.hpp"
#include "support/recording_sink.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

using test::wait_until;

// A well-formed track id, for commands that need one that parses.
constexpr const char* kTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// Each test gets its own AudioState, registry, event sink and desktop; commands are called by name
// with a JSON object of arguments.
class AudioCommands : public testing::Test {
protected:
    AudioCommands() {
        // Each engine init asks make_backend for a backend; the fixture keeps a raw pointer to the
        // newest one, so backend() is valid only after an init and refers to the latest engine's
        // backend.
        state.make_backend = [this] {
            auto backend = std::make_unique<test::ManualBackend>();
            backend_ = backend.get();
            return backend;
        };
    }
    CommandResult call(std::string_view name, Json args = Json::object()) { return registry.call(name, args); }
    void ok(std::string_view name, Json args = Json::object()) {
        auto result = call(name, args);
        // An ASSERT inside a helper returns only from the helper; the test goes on after a failed
        // ok() with the failure recorded.
        ASSERT_TRUE(result) << name << ": " << result.error();
    }
    test::ManualBackend& backend() { return *backend_; }
    size_t engine_tracks() {
        // Dereferences the expected without checking, so callers must have an engine.
        return *state.with_engine([](AudioEngine& e) -> std::expected<size_t, std::string> { return e.track_count(); });
    }

    test::RecordingSink events;  // outlives the state, whose pump emits into it
    HeadlessDesktop desktop;
    AudioState state;
    // Declared after events, desktop and state, so the objects it refers to are constructed first.
    CommandRegistry registry{state, events, desktop};
    test::ManualBackend* backend_ = nullptr;
};

TEST_F(AudioCommands, EngineCommandsAnswerNotInitializedUntilAnEngineExists) {
    // Arguments are well formed, so the only reason left to refuse is the missing engine.
    for (auto [name, args] : std::vector<std::pair<const char*, Json>>{
             {"transport_play", Json::object()},
             {"get_transport_state", Json::object()},
             {"set_track_volume", {{"trackId", kTrack}, {"volume", 0.5}}},
             {"arm_track", {{"trackId", kTrack}}},
             {"set_stream_only", {{"enabled", true}}},
         }) {
        auto result = call(name, args);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "Audio engine not initialized") << name;
    }
    // Refused commands emit no events.
    EXPECT_EQ(events.count(), 0u);
}

TEST_F(AudioCommands, TrackIdsAreParsedBeforeTheEngineIsConsulted) {
    for (const char* name : {"set_track_volume", "set_track_mute", "set_track_input_monitor", "unload_track",
                             "is_track_armed"}) {
        // One argument set carries every field the five commands read, so the invalid id "drums"
        // is the only fault; with no engine, checking the engine first would have answered "Audio
        // engine not initialized" instead.
        Json args{{"trackId", "drums"}, {"volume", 0.5}, {"muted", true}, {"enabled", true}};
        auto result = call(name, args);
        ASSERT_FALSE(result) << name;
        // rfind from position 0 tests that the error starts with the prefix.
        EXPECT_EQ(result.error().rfind("invalid track_id: ", 0), 0u) << name << ": " << result.error();
    }
}

TEST_F(AudioCommands, InitUsesTheDefaultBufferAndASecondInitReplacesTheEngine) {
    // A null bufferSize takes the default, checked below as 512 frames.
    ok("init_audio_engine", {{"sampleRate", 44100}, {"bufferSize", nullptr}});
    // A trim on an id the engine has not seen creates the track, which engine_tracks then counts.
    ok("set_track_input_trim", {{"trackId", kTrack}, {"trimDb", 3.0}});
    EXPECT_EQ(engine_tracks(), 1u);
    ok("transport_play");
    EXPECT_EQ(backend().output_config.buffer_size, 512u);
    EXPECT_EQ(backend().output_config.sample_rate, 44100u);
    EXPECT_EQ(backend().output_config.channels, 2u);

    // The second init builds a new engine: the track is gone and the transport stands stopped at
    // frame 0.
    ok("init_audio_engine", {{"sampleRate", 48000}, {"bufferSize", 256}});
    EXPECT_EQ(engine_tracks(), 0u);
    auto state_now = call("get_transport_state");
    EXPECT_EQ(*state_now, (Json{{"playing", false}, {"position_frames", 0}}));
}

// An output device that does not open fails the init with its reason, and leaves no engine
// to run a transport nobody hears; the next init that reaches a device installs one.
TEST_F(AudioCommands, InitFailsWithTheOutputDevicesReasonAndLeavesNoEngine) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    std::optional<AudioError> refuse = AudioError::stream("Invalid sample rate");
    // Backends made from here fail their output open while refuse holds an error; refuse is
    // captured by reference, so resetting it below lets the next init succeed.
    state.make_backend = [&] {
        auto backend = std::make_unique<test::ManualBackend>();
        backend->fail_output_open = refuse;
        backend_ = backend.get();
        return backend;
    };
    auto refused = call("init_audio_engine", {{"sampleRate", 44100}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "stream error: Invalid sample rate");
    EXPECT_EQ(call("transport_play").error(), "Audio engine not initialized");
    EXPECT_EQ(call("get_transport_state").error(), "Audio engine not initialized");

    refuse.reset();
    ok("init_audio_engine", {{"sampleRate", 48000}});
    // Each init gets a fresh backend, so this single open is the new engine's own.
    EXPECT_EQ(backend().output_opens, 1) << "the output opens with the engine";
    ok("transport_play");
    EXPECT_EQ(*call("get_transport_state"), (Json{{"playing", true}, {"position_frames", 0}}));
}

// The output opens with the engine, so a device chosen afterwards moves it at once; one
// that does not open is refused with its reason and the output plays on where it was.
TEST_F(AudioCommands, ChoosingAnOutputDeviceMovesTheOpenOutputOrFailsWithTheDevicesReason) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("set_output_device", {{"deviceName", "USB Interface"}});
    // Two opens: one with the engine, one for the chosen device.
    EXPECT_EQ(backend().output_opens, 2);
    EXPECT_EQ(backend().output_device, "USB Interface");

    backend().fail_output_open = AudioError::stream("Device unavailable");
    auto refused = call("set_output_device", {{"deviceName", "Unplugged"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "stream error: Device unavailable");
    // Still 2: the failed open is not counted, and the output keeps rendering below.
    EXPECT_EQ(backend().output_opens, 2);
    ok("transport_play");
    backend().render(512);
    EXPECT_EQ(*call("get_transport_state"), (Json{{"playing", true}, {"position_frames", 512}}));
}

TEST_F(AudioCommands, TransportCommandsMoveThePlayhead) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("transport_set_position", {{"frame", 48000}});
    EXPECT_EQ(*call("get_transport_state"), (Json{{"playing", false}, {"position_frames", 48000}}));
    auto negative = call("transport_set_position", {{"frame", -1}});
    ASSERT_FALSE(negative);
    ok("transport_play");
    backend().render(512);
    // 48000 plus one 512-frame block gives 48512.
    EXPECT_EQ(*call("get_transport_state"), (Json{{"playing", true}, {"position_frames", 48512}}));
    ok("transport_stop");
    ok("transport_rewind");
    EXPECT_EQ(*call("get_transport_state"), (Json{{"playing", false}, {"position_frames", 0}}));
}

TEST_F(AudioCommands, ACountInSetByCommandsHoldsThePlayheadForItsBar) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    // At 120 bpm a beat is 0.5 s, 24000 frames at 48000 Hz, so one 4/4 bar is 96000 frames.
    ok("set_click_tempo", {{"bpm", 120}, {"numerator", 4}, {"denominator", 4}});
    ok("set_count_in", {{"bars", 1}});
    ok("arm_count_in");
    ok("transport_play");
    // 187 blocks of 512 render 95744 frames, 256 short of the bar, so the playhead has not moved.
    for (int i = 0; i < 187; ++i) backend().render(512);
    EXPECT_EQ(call("get_transport_state")->at("position_frames"), 0);
    backend().render(512);  // the count-in's last 256 frames
    backend().render(512);
    // The block that finishes the count-in leaves the playhead where it was; only the next block
    // moves it, to 512.
    EXPECT_EQ(call("get_transport_state")->at("position_frames"), 512);
}

TEST_F(AudioCommands, SettingsCommandsAcceptTheirArgumentForms) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    // A null deviceName and an absent one are both accepted and leave the input on no named
    // device.
    ok("set_input_device", {{"deviceName", nullptr}});
    ok("set_input_device", Json::object());
    ok("set_output_device", {{"deviceName", "USB Interface"}});
    EXPECT_EQ(backend().output_device, "USB Interface");
    EXPECT_EQ(backend().input_device, std::nullopt);
    EXPECT_EQ(*call("get_input_channel_count"), 2);
    EXPECT_EQ(*call("is_recording"), Json({{"recording", false}}));
    ok("set_click", {{"enabled", true}});
    ok("set_click_volume", {{"volume", 1.7}});
    ok("set_master_volume", {{"volume", -3}});
    ok("set_loop_region", {{"enabled", true}, {"startFrame", 0}, {"endFrame", 48000}});
    // A disabled punch region may end before it starts; the order is checked only when enabled.
    ok("set_punch_region", {{"enabled", false}, {"inFrame", 10}, {"outFrame", 5}});
    ok("set_stream_only", {{"enabled", true}});
    ok("set_track_input_assignment", {{"trackId", kTrack}, {"assignment", {{"type", "stereo"}, {"left", 0}, {"right", 1}}}});
    // "quad" is not an assignment type the command accepts.
    auto bad = call("set_track_input_assignment", {{"trackId", kTrack}, {"assignment", {{"type", "quad"}}}});
    ASSERT_FALSE(bad);
    ok("transport_play");
    auto out = backend().render(512);
    // Stream only: neither click nor tracks; master volume clamped to 0 anyway.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
}

TEST_F(AudioCommands, RegionsThatEndBeforeTheyStartAndOffsetsBeyondASecondAreRefused) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    struct Case {
        const char* command;
        Json args;
        const char* error;  // nullptr: accepted
    };
    // Equal start and end count as ending before starting; at 48000 Hz the latency limits are
    // ±48000 frames inclusive, so 48001 either way is refused.
    const Case cases[] = {
        {"set_loop_region", {{"enabled", true}, {"startFrame", 48000}, {"endFrame", 48000}},
         "loop region ends before it starts: 48000 to 48000"},
        {"set_loop_region", {{"enabled", true}, {"startFrame", 9}, {"endFrame", 2}},
         "loop region ends before it starts: 9 to 2"},
        {"set_loop_region", {{"enabled", false}, {"startFrame", 9}, {"endFrame", 2}}, nullptr},
        {"set_punch_region", {{"enabled", true}, {"inFrame", 10}, {"outFrame", 5}},
         "punch region ends before it starts: 10 to 5"},
        {"set_punch_region", {{"enabled", true}, {"inFrame", 5}, {"outFrame", 10}}, nullptr},
        {"set_manual_latency", {{"offsetFrames", 48001}}, "latency offset out of range (±1 s)"},
        {"set_manual_latency", {{"offsetFrames", -48001}}, "latency offset out of range (±1 s)"},
        {"set_manual_latency", {{"offsetFrames", -48000}}, nullptr},
        {"set_manual_latency", {{"offsetFrames", 48000}}, nullptr},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.args);
        if (c.error == nullptr) {
            EXPECT_TRUE(result) << c.command << " " << c.args.dump() << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.command << " " << c.args.dump();
            EXPECT_EQ(result.error(), c.error) << c.command << " " << c.args.dump();
        }
    }
    // A refused region leaves the one before it: playback still wraps at 48000.
    ok("set_loop_region", {{"enabled", true}, {"startFrame", 0}, {"endFrame", 48000}});
    (void)call("set_loop_region", {{"enabled", true}, {"startFrame", 9}, {"endFrame", 2}});
    // 384 frames before the loop end: 384 frames reach 48000 and the other 128 continue from 0,
    // giving 128.
    ok("transport_set_position", {{"frame", 47616}});
    ok("transport_play");
    backend().render(512);
    EXPECT_EQ(call("get_transport_state")->at("position_frames"), 128);
}

TEST_F(AudioCommands, ArmingFollowsTheTrackUntilItIsUnloaded) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    // An id never armed reads as not armed.
    EXPECT_EQ(*call("is_track_armed", {{"trackId", kTrack}}), false);
    ok("arm_track", {{"trackId", kTrack}});
    EXPECT_EQ(*call("is_track_armed", {{"trackId", kTrack}}), true);
    // Unloading the track clears its arm.
    ok("unload_track", {{"trackId", kTrack}});
    EXPECT_EQ(*call("is_track_armed", {{"trackId", kTrack}}), false);
    ok("arm_track", {{"trackId", kTrack}});
    ok("disarm_track", {{"trackId", kTrack}});
    EXPECT_EQ(*call("is_track_armed", {{"trackId", kTrack}}), false);
}

TEST_F(AudioCommands, PickAudioFileAnswersNullWhenTheDialogIsCancelled) {
    // Needs no engine; with the fixture's HeadlessDesktop the dialog answers null.
    EXPECT_EQ(*call("pick_audio_file"), Json(nullptr));
}

TEST_F(AudioCommands, APoisonedEngineLockIsReportedByEveryEngineCommand) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    // An exception thrown inside with_engine reaches the caller and leaves the engine lock
    // poisoned.
    EXPECT_THROW((void)state.with_engine([](AudioEngine&) -> std::expected<int, std::string> {
        throw std::runtime_error("a task failed");
    }),
                 std::runtime_error);
    for (const char* name : {"transport_play", "get_transport_state"}) {
        EXPECT_EQ(call(name).error(), "poisoned lock: another task failed inside") << name;
    }
    // Even a new init is refused: building an engine does not clear the poisoned lock.
    EXPECT_EQ(call("init_audio_engine", {{"sampleRate", 48000}}).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace vorlane
