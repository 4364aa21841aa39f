// The whole road on a real audio server: the engine through the PortAudio backend plays a
// file, and the event pump reports it.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorlane
