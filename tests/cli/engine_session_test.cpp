// The engine commands through `vorlane-cli session`, as a script drives them: a real
// PortAudio backend with no device to open, so the transport runs unheard.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/json/json.hpp"
#include "support/cli_session.hpp"
#include "support/files.hpp"
#include "support/jack_server.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

TEST(CliEngineSession, InitLoadPlayAndTransportStateWithoutADevice) {
    if (test::has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
    test::NoJackServer no_server;
    test::TempDir dir;
    auto wav = dir / "take.wav";
    test::write_wav(wav, std::vector<float>(2 * 4800, 0.25f), 2, 48000, test::kFloatWav);
    const std::string track = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    const auto out = test::run_session({
        {{"id", 1}, {"cmd", "get_transport_state"}, {"args", Json::object()}},
        {{"id", 2}, {"cmd", "init_audio_engine"}, {"args", {{"sampleRate", 48000}}}},
        {{"id", 3}, {"cmd", "load_audio_file"}, {"args", {{"trackId", track}, {"filePath", wav.string()}, {"peakBins", 2}}}},
        {{"id", 4}, {"cmd", "set_track_volume"}, {"args", {{"trackId", track}, {"volume", 0.5}}}},
        {{"id", 5}, {"cmd", "set_track_pan"}, {"args", {{"trackId", "kick"}, {"pan", 0.5}}}},
        {{"id", 6}, {"cmd", "transport_set_position"}, {"args", {{"frame", 1000}}}},
        {{"id", 7}, {"cmd", "set_loop_region"}, {"args", {{"enabled", true}, {"startFrame", 0}, {"endFrame", 4800}}}},
        {{"id", 8}, {"cmd", "transport_play"}, {"args", Json::object()}},
        {{"id", 9}, {"cmd", "get_transport_state"}, {"args", Json::object()}},
        {{"id", 10}, {"cmd", "transport_stop"}, {"args", Json::object()}},
        {{"id", 11}, {"cmd", "get_transport_state"}, {"args", Json::object()}},
    });
    auto answers = out.answers();
    auto ok = [&](int id) { return answers[id].value("ok", Json("(missing)")); };
    EXPECT_EQ(answers[1]["error"], "Audio engine not initialized");
    EXPECT_EQ(ok(2), nullptr);
    EXPECT_EQ(ok(3), (Json{{"peaks", {0.25, 0.25}}, {"peaks_l", {0.25, 0.25}}, {"peaks_r", {0.25, 0.25}},
                           {"duration_ms", 100}, {"duration_frames", 4800}}));
    EXPECT_EQ(ok(4), nullptr);
    EXPECT_EQ(answers[5]["error"].get<std::string>().rfind("invalid track_id: ", 0), 0u);
    EXPECT_EQ(ok(8), nullptr);  // no device to open: the transport runs unheard
    EXPECT_EQ(ok(9), (Json{{"playing", true}, {"position_frames", 1000}}));
    EXPECT_EQ(ok(11), (Json{{"playing", false}, {"position_frames", 1000}}));
    for (const auto& e : out.events()) EXPECT_EQ(e["event"], "transport-position");
}

TEST(CliEngineSession, RecordingCommandsWithoutADeviceLeaveNothingBehind) {
    if (test::has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
    test::NoJackServer no_server;
    test::TempDir dir;
    const std::string track = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    const std::string project = "3f0e3c1e-7d2b-4a57-9a0b-5c8f2b1d6e4f";
    const auto out = test::run_session({
        {{"id", 1}, {"cmd", "init_audio_engine"}, {"args", {{"sampleRate", 48000}}}},
        {{"id", 2}, {"cmd", "start_recording"}, {"args", {{"projectId", project}}}},
        {{"id", 3}, {"cmd", "arm_track"}, {"args", {{"trackId", track}}}},
        {{"id", 4}, {"cmd", "is_track_armed"}, {"args", {{"trackId", track}}}},
        {{"id", 5}, {"cmd", "start_recording"}, {"args", {{"projectId", project}}}},
        {{"id", 6}, {"cmd", "is_recording"}, {"args", Json::object()}},
        {{"id", 7}, {"cmd", "stop_recording"}, {"args", Json::object()}},
    }, {"XDG_CONFIG_HOME=" + dir.path().string()});
    auto answers = out.answers();
    EXPECT_EQ(answers[2]["error"], "no track armed");
    EXPECT_EQ(answers[3]["ok"], nullptr);
    EXPECT_EQ(answers[4]["ok"], true);
    ASSERT_TRUE(answers[5].contains("error")) << "no device to record from";
    EXPECT_EQ(answers[6]["ok"], Json({{"recording", false}}));
    EXPECT_EQ(answers[7]["error"], "not recording");
    auto folder = dir / "Vorlane" / "recordings" / project;
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace vorlane
