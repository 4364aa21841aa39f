// The whole road on a real audio server: the engine through the device backend plays a
// file, and the event pump reports it; device failures reach the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/command_registry.hpp"
#include "support/files.hpp"
#include "support/jack_test.hpp"
#include "support/recording_sink.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

constexpr const char* kTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

class EngineOnJack : public test::JackTest {};

TEST_F(EngineOnJack, PlaysAFileWithRisingPositionAndLiveMetersThenStopsWithAFinalZeroEvent) {
    test::TempDir dir;
    auto path = dir / "take.wav";
    test::write_wav(path, std::vector<float>(2 * 48000 * 20, 0.5f), 2, 48000, test::kFloatWav);
    test::RecordingSink events;
    HeadlessDesktop desktop;
    auto state = std::make_unique<AudioState>();
    auto registry = std::make_unique<CommandRegistry>(*state, events, desktop);
    auto ok = [&](std::string_view name, Json args = Json::object()) {
        auto result = registry->call(name, args);
        EXPECT_TRUE(result) << name << ": " << result.error();
    };

    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("load_audio_file", {{"trackId", kTrack}, {"filePath", path.string()}});
    ok("set_track_volume", {{"trackId", kTrack}, {"volume", 0.5}});
    ok("transport_play");
    // Live meters, and a position that goes on rising.
    uint64_t metered_at = 0;
    ASSERT_TRUE(test::wait_until([&] {
        for (const auto& e : events.events()) {
            const auto& meters = e.payload["track_meters"];
            if (metered_at == 0 && !meters.empty() && meters[0]["peak_l"] == 0.25) {
                metered_at = e.payload["position_frames"];
            }
            if (metered_at != 0 && e.payload["position_frames"] > metered_at + 4800) return true;
        }
        return false;
    }));
    ok("transport_stop");
    ASSERT_TRUE(test::wait_until([&] { return !state->polling->load(); }));
    size_t at_end = events.count();
    registry.reset();
    state.reset();  // stops the pump thread if it were still there, and the device streams
    auto seen = events.events();
    EXPECT_EQ(seen.size(), at_end) << "no event after the final one";

    uint64_t last = 0;
    for (const auto& e : seen) {
        ASSERT_EQ(e.name, "transport-position");
        EXPECT_GE(e.payload["position_frames"].get<uint64_t>(), last);
        last = e.payload["position_frames"];
    }
    EXPECT_EQ(seen.back().payload, (Json{{"position_frames", last},
                                         {"playing", false},
                                         {"track_meters", {{{"track_id", kTrack}, {"peak_l", 0.0}, {"peak_r", 0.0}}}},
                                         {"rec_peaks", Json::array()}}));
}

// The server runs at 48000 Hz only: an engine at another rate is refused with the device's
// reason instead of running a transport that never moves, and no engine is left behind.
TEST_F(EngineOnJack, AnEngineAtARateTheDeviceDoesNotRunIsRefusedWithTheDevicesReason) {
    test::RecordingSink events;
    HeadlessDesktop desktop;
    AudioState state;
    CommandRegistry registry(state, events, desktop);
    auto refused = registry.call("init_audio_engine", {{"sampleRate", 44100}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "stream error: Invalid sample rate");
    EXPECT_EQ(registry.call("transport_play", Json::object()).error(), "Audio engine not initialized");

    ASSERT_TRUE(registry.call("init_audio_engine", {{"sampleRate", 48000}}));
    ASSERT_TRUE(registry.call("transport_play", Json::object()));
    EXPECT_TRUE(test::wait_until([&] {
        auto state_now = registry.call("get_transport_state", Json::object());
        return state_now && state_now->at("position_frames").get<uint64_t>() > 4800;
    })) << "the transport moves";
    ASSERT_TRUE(registry.call("transport_stop", Json::object()));
}

// Each init reads the devices afresh: an engine refused while no server runs comes up on
// the next init once the server is there.
TEST_F(EngineOnJack, AnEngineRefusedForWantOfAServerComesUpWhenTheServerIsThere) {
    if (test::has_sound_card()) GTEST_SKIP() << "this machine's sound card would be a device";
    test::RecordingSink events;
    HeadlessDesktop desktop;
    AudioState state;
    CommandRegistry registry(state, events, desktop);
    {
        test::NoJackServer no_server;
        auto refused = registry.call("init_audio_engine", {{"sampleRate", 48000}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "no audio device found");
    }
    ASSERT_TRUE(registry.call("init_audio_engine", {{"sampleRate", 48000}}));
    ASSERT_TRUE(registry.call("transport_play", Json::object()));
    EXPECT_TRUE(test::wait_until([&] {
        auto state_now = registry.call("get_transport_state", Json::object());
        return state_now && state_now->at("position_frames").get<uint64_t>() > 4800;
    }));
    ASSERT_TRUE(registry.call("transport_stop", Json::object()));
}

// A server killed under a playing engine: the failure is told once, the transport stops,
// play fails while no server runs, and once a server is back both play and a new engine
// reach it.
TEST(EngineServerQuits, TheFailureIsToldPlayFailsAndTheEngineReconnectsToTheNextServer) {
    auto server = test::JackServer::start();
    ASSERT_TRUE(server) << server.error();
    test::RecordingSink events;
    HeadlessDesktop desktop;
    AudioState state;
    CommandRegistry registry(state, events, desktop);
    auto call = [&](std::string_view name, Json args = Json::object()) { return registry.call(name, args); };
    auto playing = [&] {
        auto answer = call("get_transport_state");
        return answer && answer->at("playing") == true;
    };
    auto moves = [&] {
        const uint64_t from = call("get_transport_state")->at("position_frames").get<uint64_t>();
        return test::wait_until(
            [&] { return call("get_transport_state")->at("position_frames").get<uint64_t>() > from + 4800; });
    };

    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    ASSERT_TRUE(call("set_click", {{"enabled", true}}));
    ASSERT_TRUE(call("transport_play"));
    ASSERT_TRUE(moves()) << "the transport did not move";

    (*server)->kill_now();
    const std::string reason = "stream error: the JACK server quit";
    auto told = [&] {
        std::vector<Json> payloads;
        for (const auto& e : events.events()) {
            if (e.name == "audio-device-error") payloads.push_back(e.payload);
        }
        return payloads;
    };
    ASSERT_TRUE(test::wait_until([&] { return !told().empty(); })) << "no audio-device-error event";
    ASSERT_TRUE(test::wait_until([&] { return !state.polling->load(); })) << "the pump did not end";
    EXPECT_EQ(told(), std::vector<Json>{Json({{"reason", reason}})});
    EXPECT_FALSE(playing());

    auto refused = call("transport_play");
    ASSERT_FALSE(refused) << "play succeeded without a server";
    EXPECT_EQ(refused.error(), "no audio device found");
    EXPECT_FALSE(playing());

    auto next = test::JackServer::start();
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(call("transport_play"));
    EXPECT_TRUE(moves()) << "play did not reach the new server";
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    ASSERT_TRUE(call("transport_play"));
    EXPECT_TRUE(moves()) << "a new engine did not reach the new server";
    ASSERT_TRUE(call("transport_stop"));
}

}  // namespace
}  // namespace vorlane
