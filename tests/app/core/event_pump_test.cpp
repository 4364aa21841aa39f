// The transport and meter event pump, with the engine's callbacks driven by the test.
#include <gtest/gtest.h>

#include "app/core/command_registry.hpp"
#include "support/files.hpp"
#include "support/manual_backend.hpp"
#include "support/recording_sink.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

using test::wait_until;

// Track id given to every command as text and parsed by Uuid::parse in the meter test; each meter
// assertion compares track_id against this same string.
constexpr const char* kTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// Owns one AudioState with a registry over it whose events land in a recording sink; the engine's
// device is a ManualBackend, so an output buffer is rendered only when a test calls render.
class EventPumpTest : public testing::Test {
protected:
    EventPumpTest() {
        // Runs when init_audio_engine builds the engine and keeps a raw pointer to the backend it
        // hands over, so backend_ is null until that command succeeds.
        state->make_backend = [this] {
            auto backend = std::make_unique<test::ManualBackend>();
            backend_ = backend.get();
            return backend;
        };
        registry = std::make_unique<CommandRegistry>(*state, events, desktop);
    }
    // ASSERT_TRUE in a void helper returns only from the helper, so the test body keeps running
    // after a failed command; the message names the command and its error.
    void ok(std::string_view name, Json args = Json::object()) {
        auto result = registry->call(name, args);
        ASSERT_TRUE(result) << name << ": " << result.error();
    }
    // EXPECT rather than ASSERT so a value can be returned; a failed call yields a null Json,
    // which then fails the caller's comparison.
    Json ok_answer(std::string_view name, Json args = Json::object()) {
        auto result = registry->call(name, args);
        EXPECT_TRUE(result) << name << ": " << result.error();
        return result.value_or(Json());
    }
    // Ends the state (and so any pump) and returns every event it emitted.
    std::vector<test::RecordedEvent> finish() {
        // The registry was built over *state, so it is dropped first; destroying the state ends
        // any pump, so the events read afterwards are complete.
        registry.reset();
        state.reset();
        return events.events();
    }

    test::TempDir dir;
    test::RecordingSink events;
    HeadlessDesktop desktop;
    // Held by pointer so finish can destroy it before the fixture ends.
    std::unique_ptr<AudioState> state = std::make_unique<AudioState>();
    std::unique_ptr<CommandRegistry> registry;
    // Non-owning: the engine owns the backend.
    test::ManualBackend* backend_ = nullptr;
};

TEST_F(EventPumpTest, PlayThenStopEndsWithOneAllZeroEventAndNothingAfter) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("set_track_input_trim", {{"trackId", kTrack}, {"trimDb", 0.0}});  // a metered track
    ok("set_click", {{"enabled", true}});  // an empty track alone would end playback at once
    ok("transport_play");
    size_t rendered = 0;
    // Renders 512-frame buffers until at least three events exist and the newest shows a position
    // past zero, so the stop lands mid-playback.
    ASSERT_TRUE(wait_until([&] {
        backend_->render(512);
        ++rendered;
        auto seen = events.events();
        return seen.size() >= 3 && seen.back().payload["position_frames"] > 0;
    }));
    ok("transport_stop");
    // The polling flag dropping to false means the pump thread has emitted its last event.
    ASSERT_TRUE(wait_until([&] { return !state->polling->load(); }));
    auto seen = finish();

    ASSERT_GE(seen.size(), 3u);
    uint64_t last_position = 0;
    for (const auto& e : seen) {
        EXPECT_EQ(e.name, "transport-position");
        uint64_t position = e.payload["position_frames"];
        // Positions never go backwards, the final event included.
        EXPECT_GE(position, last_position);
        last_position = position;
        // Empty only before the first output buffer.
        const auto& meters = e.payload["track_meters"];
        // Only one track was given a trim, so at most one meter entry appears.
        ASSERT_LE(meters.size(), 1u);
        if (!meters.empty()) {
            EXPECT_EQ(meters[0]["track_id"], kTrack);
        }
    }
    EXPECT_EQ(seen.front().payload["playing"], true);
    const auto& final_event = seen.back().payload;
    // The final event repeats the last position, reads stopped, resets the track's peaks to zero
    // and carries no record peaks.
    EXPECT_EQ(final_event, (Json{{"position_frames", last_position},
                                 {"playing", false},
                                 {"track_meters", {{{"track_id", kTrack}, {"peak_l", 0.0}, {"peak_r", 0.0}}}},
                                 {"rec_peaks", Json::array()}}));
    // The event before the final one already reads stopped; only the last one is checked for
    // zeroed meters.
    EXPECT_EQ(seen[seen.size() - 2].payload["playing"], false);
}

// The output device goes away while playing: one "audio-device-error" with the reason, the
// transport stops and the pump ends; playing again fails with the device's reason until the
// device opens again.
TEST_F(EventPumpTest, AnOutputThatFailsIsToldOnceAndPlayFailsWithTheDevicesReason) {
    // The stream error's text with the "stream error: " prefix added, as the refused play's
    // message also shows.
    const std::string reason = "stream error: the audio stream stopped (device gone or audio server quit)";
    // The pump reads the backend under the engine lock, so the test writes it under that lock.
    auto device = [&](auto change) {
        // with_engine runs the change under the engine lock; the lambda always succeeds, so the
        // assertion checks only that an engine existed.
        ASSERT_TRUE(state->with_engine([&](AudioEngine&) -> std::expected<void, std::string> {
            change(*backend_);
            return {};
        }));
    };
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("set_click", {{"enabled", true}});  // so playback does not end by itself
    ok("transport_play");
    ASSERT_TRUE(wait_until([&] {
        backend_->render(512);
        // Two events show the pump running before the device fails.
        return events.count() >= 2;
    }));
    // No render follows this, so the pump must notice the failed output by itself.
    device([](test::ManualBackend& b) { b.output_failed = AudioError::stream("the audio stream stopped (device gone or audio server quit)"); });
    ASSERT_TRUE(wait_until([&] { return !state->polling->load(); })) << "the stopped transport ends the pump";
    EXPECT_EQ(ok_answer("get_transport_state")["playing"], false);

    // The next play then fails when it opens the output, with the reason carrying the same prefix.
    device([](test::ManualBackend& b) { b.fail_output_open = AudioError::stream("Device unavailable"); });
    auto refused = registry->call("transport_play", Json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "stream error: Device unavailable");
    EXPECT_FALSE(state->polling->load()) << "a refused play starts no pump";
    EXPECT_EQ(ok_answer("get_transport_state")["playing"], false);

    // Clearing the open failure lets the following play succeed.
    device([](test::ManualBackend& b) { b.fail_output_open.reset(); });
    ok("transport_play");
    EXPECT_EQ(ok_answer("get_transport_state")["playing"], true) << "the device opened again";

    auto seen = finish();
    std::vector<size_t> told;
    // Collects device errors across the whole run, including the second successful play.
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].name == "audio-device-error") told.push_back(i);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(seen[told[0]].payload, Json({{"reason", reason}}));
    ASSERT_GT(seen.size(), told[0] + 1);
    // The event right after the error reports the transport stopped.
    EXPECT_EQ(seen[told[0] + 1].payload["playing"], false) << "the transport stopped with the device";
}

TEST_F(EventPumpTest, MetersCarryTheLatestBufferPeaks) {
    auto path = dir / "loud.wav";
    // Ten seconds of mono float at a constant 0.5, so every buffer's peak is exactly 0.5.
    test::write_wav(path, std::vector<float>(480000, 0.5f), 1, 48000, test::kFloatWav);
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("set_track_input_trim", {{"trackId", kTrack}, {"trimDb", 0.0}});
    // Loaded straight through the engine; a load error is turned into text so with_engine's result
    // carries it.
    auto engine_load = state->with_engine([&](AudioEngine& e) -> std::expected<void, std::string> {
        auto loaded = e.load_track_from_file(*Uuid::parse(kTrack), path, 0);
        if (!loaded) return std::unexpected(loaded.error().to_string());
        return {};
    });
    ASSERT_TRUE(engine_load);
    // Full right pan: the meters are expected to read 0.5 right and 0.0 left, that is after
    // panning.
    ok("set_track_pan", {{"trackId", kTrack}, {"pan", 1.0}});
    ok("transport_play");
    ASSERT_TRUE(wait_until([&] {
        backend_->render(512);
        for (const auto& e : events.events()) {
            const auto& meters = e.payload["track_meters"];
            // Takes the first event with a right peak of 0.5 and requires its left peak to be
            // zero.
            if (!meters.empty() && meters[0]["peak_r"] == 0.5) return meters[0]["peak_l"] == 0.0;
        }
        return false;
    }));
}

TEST_F(EventPumpTest, StartingAPumpEndsThePreviousOneBeforeTheNewOneEmits) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("transport_play");
    ASSERT_TRUE(wait_until([&] { return events.count() >= 2; }));
    // A second play while the first pump is running starts a new pump.
    ok("transport_play");
    size_t before = events.count();
    ASSERT_TRUE(wait_until([&] { return events.count() >= before + 2; }));
    auto seen = finish();
    // The emitting threads form two runs, never interleaved.
    std::vector<pid_t> runs;
    for (const auto& e : seen) {
        // Consecutive events from one thread form one run; two runs mean the first pump's events
        // all come before the second's.
        if (runs.empty() || runs.back() != e.thread) runs.push_back(e.thread);
    }
    EXPECT_EQ(runs.size(), 2u);
}

TEST_F(EventPumpTest, APumpWithoutAnEngineEndsAtOnceWithoutAnEvent) {
    // No init_audio_engine ran, so there is no engine for the pump.
    state->start_playhead_polling(events);
    auto seen = finish();
    EXPECT_TRUE(seen.empty());
}

TEST_F(EventPumpTest, MonitoringSwitchedOnStartsThePumpAndItStopsWhenNothingPlays) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    // Switching monitoring off does not start a pump.
    ok("set_track_input_monitor", {{"trackId", kTrack}, {"enabled", false}});
    EXPECT_FALSE(state->polling->load());
    ok("set_track_input_monitor", {{"trackId", kTrack}, {"enabled", true}});
    // Nothing plays and no input stream monitors yet, so one event and the final one.
    ASSERT_TRUE(wait_until([&] { return !state->polling->load(); }));
    auto seen = finish();
    // Exactly two events: one while monitoring, then the final one.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].payload["rec_peaks"], Json::array());
}

TEST_F(EventPumpTest, MonitoringWhileStoppedKeepsEventsComingUntilItIsSwitchedOff) {
    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("arm_track", {{"trackId", kTrack}});
    ok("set_track_input_monitor", {{"trackId", kTrack}, {"enabled", true}});
    // Live input while the transport is stopped: the meters follow it.
    ASSERT_TRUE(wait_until([&] {
        // Feeds 512 stereo frames of 0.5 interleaved, then renders one buffer so the meter sees
        // the input while stopped.
        backend_->input(std::vector<float>(2 * 512, 0.5f), 2);
        backend_->render(512);
        for (const auto& e : events.events()) {
            const auto& meters = e.payload["track_meters"];
            if (!meters.empty() && meters[0]["peak_l"] == 0.5) return true;
        }
        return false;
    }));
    // Still polling while monitoring stays on.
    EXPECT_TRUE(state->polling->load());
    ok("set_track_input_monitor", {{"trackId", kTrack}, {"enabled", false}});
    ASSERT_TRUE(wait_until([&] { return !state->polling->load(); }));
    auto seen = finish();
    for (const auto& e : seen) EXPECT_EQ(e.payload["playing"], false);
    // The final event zeroes the track's peaks.
    EXPECT_EQ(seen.back().payload["track_meters"],
              (Json{{{"track_id", kTrack}, {"peak_l", 0.0}, {"peak_r", 0.0}}}));
}

}  // namespace
}  // namespace vorlane
