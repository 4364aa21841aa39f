// The talkback commands through the registry, on an engine driven by hand, in a real server's
// room: a member whose microphone cannot be opened is told so and still hears the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/core/command_registry.hpp"
#include "app/core/desktop.hpp"
#include "audio/codec/opus.hpp"
#include "net/websocket_client.hpp"
#include "server/tests/server_fixtures.hpp"
#include "support/manual_backend.hpp"
#include "support/recording_sink.hpp"
#include "support/wait.hpp"

namespace vorlane {
namespace {

// Bo's machine: the engine's device is driven by hand, and every microphone he opens fails.
struct Listener {
    explicit Listener(AudioError microphone_failure) {
        // The first backend made is the engine's and is kept in engine_backend; every later one
        // fails to open input with `microphone_failure`. init_audio_engine must therefore run
        // before talkback_connect. The lambda captures `this`, so a Listener must stay where it
        // was built.
        state.make_backend = [this, microphone_failure] {
            auto made = std::make_unique<test::ManualBackend>();
            if (engine_backend == nullptr) {
                engine_backend = made.get();
            } else {
                made->fail_input_open = microphone_failure;
            }
            return made;
        };
    }
    CommandResult call(std::string_view name, Json args = Json::object()) { return registry.call(name, args); }

    test::RecordingSink events;  // outlives the state, whose room emits into it
    HeadlessDesktop desktop;
    AudioState state;
    // Declared after events, desktop and state, so the registry is built from members that already
    // exist.
    CommandRegistry registry{state, events, desktop};
    // A non-owning pointer to the engine's backend, set by the first call to make_backend; null
    // until then.
    test::ManualBackend* engine_backend = nullptr;
};

// Members start in declaration order: http needs the server's url, both sign-ups need http, and
// the project is created by Ada before the constructor adds both people to it.
struct Room {
    test::ServerProcess server;
    test::HttpClient http{server.url()};
    test::Person ada = test::sign_up(http, "ada@example.org", "Ada");
    test::Person bo = test::sign_up(http, "bo@example.org", "Bo");
    std::string project = test::create_project(http, ada);
    Room() { test::join(http, project, ada, bo); }

    // Asks the server for a room token for `who` and expects 200. The reply becomes
    // talkback_connect's arguments, with a null deviceName.
    Json credentials(const test::Person& who) {
        auto reply = http.post(fmt::format("/projects/{}/livekit-token", project), test::HttpJson::object(), who.token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto body = reply.json();
        // Registered with remember_secret because the token is a credential.
        test::remember_secret(body["token"].get<std::string>());
        return {{"url", body["url"]}, {"token", body["token"]}, {"deviceName", nullptr}};
    }
};

TEST(TalkbackCommands, AMicrophoneThatCannotOpenLeavesTheMemberInTheRoomListening) {
    Room room;
    const AudioError failure = AudioError::no_device();
    Listener bo(failure);
    ASSERT_TRUE(bo.call("init_audio_engine", {{"sampleRate", 48000}}));

    auto joined = bo.call("talkback_connect", room.credentials(room.bo));
    // The connect call reports an error, yet the checks that follow show Bo joined the room and
    // hears it.
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), fmt::format("talkback microphone unavailable ({}); listening only", failure.to_string()));
    // An output stream exists on the engine's backend even though the microphone failed.
    ASSERT_NE(bo.engine_backend->output, nullptr) << "joining runs the output";

    // Ada speaks: a second of a 440 Hz tone as her room client would send it.
    Json ada_room = room.credentials(room.ada);
    // Ada joins the same room with a plain WebSocket client, with her token in the query string.
    auto ada = net::WebSocketClient::connect(ada_room["url"].get<std::string>() + "?token=" +
                                                 ada_room["token"].get<std::string>(),
                                             {});
    ASSERT_TRUE(ada) << ada.error().body;
    auto encoder = OpusEncoder::create_voice(48000, 1, 32000, 5);
    ASSERT_TRUE(encoder);
    // 960 mono samples are 20 ms at 48 kHz, one Opus frame.
    std::vector<float> frame(960);
    // Four bytes for the sequence number, then room for an encoded frame of up to 1500 bytes.
    std::vector<uint8_t> packet(4 + 1500);
    float loudest = 0.0f;
    for (uint32_t sequence = 0; sequence < 50; ++sequence) {
        for (size_t i = 0; i < frame.size(); ++i) {
            // Time runs on across frames, so the tone has no phase jumps; sequence 1, sample 0
            // gives t = 960 / 48000 = 0.02 s.
            const double t = static_cast<double>(sequence * frame.size() + i) / 48000;
            frame[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * t));
        }
        auto size = encoder->encode_frame(frame, std::span(packet).subspan(4));
        ASSERT_TRUE(size);
        // The sequence is written big-endian: b = 0 takes bits 24–31. Sequence 5 becomes the bytes
        // 0, 0, 0, 5.
        for (int b = 0; b < 4; ++b) packet[b] = static_cast<uint8_t>(sequence >> (24 - 8 * b));
        (*ada)->send_binary(std::span(packet).first(4 + *size));
        // Bo's device asks for two buffers in the meantime.
        for (int k = 0; k < 2; ++k) {
            // Two renders of 480 frames per packet pull 960 frames, the length of one sent packet,
            // and keep the loudest sample Bo's output produced.
            for (float sample : bo.engine_backend->render(480)) loudest = std::max(loudest, std::fabs(sample));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // 0.15 is half the 0.3 amplitude Ada sent, room for the codec and Bo's mixing.
    EXPECT_GT(loudest, 0.15f) << "Ada heard by Bo, who has no microphone";

    const auto states = bo.events.events();
    // Only one talkback-state event has to show connected, no microphone and Ada among the
    // participants; earlier events may not list her yet.
    EXPECT_TRUE(std::ranges::any_of(states, [&](const test::RecordedEvent& e) {
        return e.name == "talkback-state" && e.payload["connected"] == true && e.payload["microphone"] == false &&
               std::ranges::any_of(e.payload["participants"], [&](const Json& p) { return p["user_id"] == room.ada.id; });
    })) << "Bo's state shows him in the room with Ada, and no microphone";
    EXPECT_TRUE(bo.call("talkback_disconnect"));
}

}  // namespace
}  // namespace vorlane
