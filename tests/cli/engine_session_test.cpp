// The engine commands through `vorlane-cli session`, as a script drives them: a real
// PortAudio backend with no device to open.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/json/json.hpp"
#include "support/cli_session.hpp"
#include "support/files.hpp"
#include "support/jack_server.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

// Without a device the engine is refused with the device layer's reason: no transport runs
// unheard at a frozen position, no recording starts, and the session goes on.
TEST(CliEngineSession, WithoutADeviceTheEngineIsRefusedAndNothingIsLeftBehind) {
    if (test::has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
    test::NoJackServer no_server;
    test::TempDir dir;
    auto wav = dir / "take.wav";
    test::write_wav(wav, std::vector<float>(2 * 4800, 0.25f), 2, 48000, test::kFloatWav);
    const std::string track = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    const std::string project = "3f0e3c1e-7d2b-4a57-9a0b-5c8f2b1d6e4f";
    const auto out = test::run_session({
        {{"id", 1}, {"cmd", "init_audio_engine"}, {"args", {{"sampleRate", 48000}}}},
        {{"id", 2}, {"cmd", "load_audio_file"}, {"args", {{"trackId", track}, {"filePath", wav.string()}}}},
        {{"id", 3}, {"cmd", "transport_play"}, {"args", Json::object()}},
        {{"id", 4}, {"cmd", "get_transport_state"}, {"args", Json::object()}},
        {{"id", 5}, {"cmd", "arm_track"}, {"args", {{"trackId", track}}}},
        {{"id", 6}, {"cmd", "start_recording"}, {"args", {{"projectId", project}}}},
        {{"id", 7}, {"cmd", "get_api_url"}, {"args", Json::object()}},
    }, {"XDG_CONFIG_HOME=" + dir.path().string(), "API_URL=http://127.0.0.1:9/api"});
    auto answers = out.answers();
    EXPECT_EQ(answers[1]["error"], "no audio device found");
    for (int id : {2, 3, 4, 5, 6}) EXPECT_EQ(answers[id]["error"], "Audio engine not initialized") << id;
    EXPECT_EQ(answers[7]["ok"], "http://127.0.0.1:9/api");
    EXPECT_TRUE(out.events().empty());
    auto folder = dir / "Vorlane" / "recordings" / project;
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace vorlane
