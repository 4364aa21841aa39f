// The four streaming commands through the registry, on engines driven by hand: two
// application states in one process play the recording machine and the listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/core/command_registry.hpp"
#include "stream_support.hpp"
#include "support/manual_backend.hpp"
#include "support/stderr_capture.hpp"
#include "support/wait.hpp"

namespace vorlane {
namespace {

// One machine: its state, a registry over it and the hand-driven device of its engine.
struct Machine {
    Machine() {
        state.make_backend = [this] {
            auto made = std::make_unique<test::ManualBackend>();
            backend = made.get();
            return made;
        };
    }
    CommandResult call(std::string_view name, Json args = Json::object()) { return registry.call(name, args); }
    bool has_role() { return (*state.stream_role->lock())->has_value(); }
    // One output buffer of 512 frames.
    std::vector<float> render() { return backend->render(512); }

    test::RecordingSink events;  // outlives the state, whose sender emits into it
    HeadlessDesktop desktop;
    AudioState state;
    CommandRegistry registry{state, events, desktop};
    test::ManualBackend* backend = nullptr;
};

Json audio_in(const test::SentPacket& packet) { return {{"sequence", packet.sequence}, {"data", packet.opus}}; }

TEST(StreamingCommands, WithoutAnEngineStartsFailAndLeaveNoRoleWhileStopStillSucceeds) {
    Machine m;
    for (const char* start : {"start_stream_sender", "start_stream_receiver"}) {
        auto result = m.call(start, {{"sampleRate", 48000}});
        ASSERT_FALSE(result) << start;
        EXPECT_EQ(result.error(), "Audio engine not initialized") << start;
        EXPECT_FALSE(m.has_role()) << start;
    }
    EXPECT_TRUE(m.call("stop_streaming"));
}

TEST(StreamingCommands, ARateNoConverterTakesIsRefusedAndLeavesNoRole) {
    Machine m;
    ASSERT_TRUE(m.call("init_audio_engine", {{"sampleRate", 48000}}));
    for (const char* start : {"start_stream_sender", "start_stream_receiver"}) {
        ASSERT_TRUE(m.call("start_stream_sender", {{"sampleRate", 48000}}));
        auto result = m.call(start, {{"sampleRate", 0}});
        ASSERT_FALSE(result) << start;
        EXPECT_EQ(result.error(), "failed to create resampler") << start;
        EXPECT_FALSE(m.has_role()) << start << ": the old role is dropped first";
    }
}

TEST(StreamingCommands, StreamAudioInNeedsAReceiver) {
    Machine m;
    ASSERT_TRUE(m.call("init_audio_engine", {{"sampleRate", 48000}}));
    const Json packet = {{"sequence", 0}, {"data", {1, 2, 3}}};
    struct Step {
        const char* command;
        Json args;
        bool receiving;
    };
    for (const auto& [command, args, receiving] : std::vector<Step>{
             {nullptr, {}, false},
             {"start_stream_sender", {{"sampleRate", 44100}}, false},
             {"start_stream_receiver", {{"sampleRate", 44100}}, true},
             {"stop_streaming", Json::object(), false},
             {"start_stream_receiver", {{"sampleRate", 48000}, {"lowLatency", true}}, true},
             {"start_stream_receiver", {{"sampleRate", 48000}, {"lowLatency", nullptr}}, true},
             {"start_stream_sender", {{"sampleRate", 48000}}, false},
         }) {
        SCOPED_TRACE(command ? command : "no role yet");
        if (command) {
            ASSERT_TRUE(m.call(command, args));
        }
        auto result = m.call("stream_audio_in", packet);
        // A packet that does not decode is only logged by a receiver.
        if (receiving) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "not in receiver mode");
        }
    }
}

// The recording machine's mix (its click) leaves as packets; the listener files them and
// its output plays them; replacing and stopping roles reattach the engines.
TEST(StreamingCommands, TheMixOfOneMachinePlaysOnAnotherAndRolesReplaceEachOther) {
    Machine recorder;
    ASSERT_TRUE(recorder.call("init_audio_engine", {{"sampleRate", 48000}}));
    ASSERT_TRUE(recorder.call("set_click", {{"enabled", true}}));
    ASSERT_TRUE(recorder.call("transport_play"));
    ASSERT_TRUE(recorder.call("start_stream_sender", {{"sampleRate", 48000}}));
    float sent_peak = 0.0f;
    for (size_t i = 1; i <= 200; ++i) {
        for (float s : recorder.render()) sent_peak = std::max(sent_peak, std::fabs(s));
        // The send ring drops a buffer it has no room for: let the worker keep up.
        if (i % 32 == 0) {
            ASSERT_TRUE(test::wait_until([&] { return test::sent_packets(recorder.events).size() >= i * 512 / 960; }));
        }
    }
    ASSERT_GT(sent_peak, 0.1f) << "the click is heard";
    // 200 buffers of 512 frames are 106 whole 20 ms frames.
    ASSERT_TRUE(test::wait_until([&] { return test::sent_packets(recorder.events).size() >= 106; }));
    ASSERT_TRUE(recorder.call("stop_streaming"));
    const auto packets = test::sent_packets(recorder.events);
    EXPECT_EQ(packets.size(), 106u);
    EXPECT_TRUE(test::numbered_from_zero(packets));
    for (int i = 0; i < 20; ++i) recorder.render();
    EXPECT_EQ(test::sent_packets(recorder.events).size(), packets.size()) << "nothing is sent after the stop";

    Machine listener;
    ASSERT_TRUE(listener.call("init_audio_engine", {{"sampleRate", 48000}}));
    ASSERT_TRUE(listener.call("set_stream_only", {{"enabled", true}}));
    ASSERT_TRUE(listener.call("transport_play"));
    ASSERT_TRUE(listener.call("start_stream_receiver", {{"sampleRate", 48000}}));
    for (size_t k = 0; k < 30; ++k) ASSERT_TRUE(listener.call("stream_audio_in", audio_in(packets[k])));
    float heard_peak = 0.0f;
    ASSERT_TRUE(test::wait_until([&] {
        for (float s : listener.render()) heard_peak = std::max(heard_peak, std::fabs(s));
        return heard_peak > 0.5f * sent_peak;
    })) << "the listener hears the recorder's click";

    // The listener becomes a sender: its receive attachment goes, its own mix goes out.
    ASSERT_TRUE(listener.call("start_stream_sender", {{"sampleRate", 48000}}));
    EXPECT_EQ(listener.call("stream_audio_in", audio_in(packets[30])).error(), "not in receiver mode");
    for (int i = 0; i < 10; ++i) listener.render();
    ASSERT_TRUE(test::wait_until([&] { return test::sent_packets(listener.events).size() >= 5; }));
    EXPECT_TRUE(test::numbered_from_zero(test::sent_packets(listener.events)));
    ASSERT_TRUE(listener.call("stop_streaming"));
    EXPECT_FALSE(listener.has_role());
}

}  // namespace
}  // namespace vorlane
