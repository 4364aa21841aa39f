// The engine commands through `vorlane-cli session`, as a script drives them: a real
// PortAudio backend with no device to open, so the transport runs unheard.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "app/json/json.hpp"
#include "support/jack_server.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

struct SessionOutput {
    std::map<int, Json> answers;  // by request id
    std::vector<Json> events;
};

SessionOutput run_session(const testing::TempDir& dir, const std::vector<Json>& requests) {
    auto input = dir / "requests.jsonl";
    {
        std::ofstream out(input);
        for (const auto& r : requests) out << r.dump() << "\n";
    }
    std::string command = std::string(VORLANE_CLI_PATH) + " session < " + input.string() + " 2>/dev/null";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    SessionOutput output;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        Json parsed = Json::parse(line);
        if (parsed.contains("event")) {
            output.events.push_back(parsed);
        } else {
            output.answers[parsed["id"].get<int>()] = parsed;
        }
    }
    return output;
}

TEST(CliEngineSession, InitLoadPlayAndTransportStateWithoutADevice) {
    if (testing::has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
    testing::NoJackServer no_server;
    testing::TempDir dir;
    auto wav = dir / "take.wav";
    testing::write_wav_float(wav, 2, 48000, std::vector<float>(2 * 4800, 0.25f));
    const std::string track = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    auto out = run_session(dir, {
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
    auto ok = [&](int id) { return out.answers[id].value("ok", Json("(missing)")); };
    EXPECT_EQ(out.answers[1]["error"], "Audio engine not initialized");
    EXPECT_EQ(ok(2), nullptr);
    EXPECT_EQ(ok(3), (Json{{"peaks", {0.25, 0.25}}, {"peaks_l", {0.25, 0.25}}, {"peaks_r", {0.25, 0.25}},
                           {"duration_ms", 100}, {"duration_frames", 4800}}));
    EXPECT_EQ(ok(4), nullptr);
    EXPECT_EQ(out.answers[5]["error"].get<std::string>().rfind("invalid track_id: ", 0), 0u);
    EXPECT_EQ(ok(8), nullptr);  // no device to open: the transport runs unheard
    EXPECT_EQ(ok(9), (Json{{"playing", true}, {"position_frames", 1000}}));
    EXPECT_EQ(ok(11), (Json{{"playing", false}, {"position_frames", 1000}}));
    for (const auto& e : out.events) EXPECT_EQ(e["event"], "transport-position");
}

TEST(CliEngineSession, RecordingCommandsWithoutADeviceLeaveNothingBehind) {
    if (testing::has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
    testing::NoJackServer no_server;
    testing::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const std::string track = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    const std::string project = "3f0e3c1e-7d2b-4a57-9a0b-5c8f2b1d6e4f";
    auto out = run_session(dir, {
        {{"id", 1}, {"cmd", "init_audio_engine"}, {"args", {{"sampleRate", 48000}}}},
        {{"id", 2}, {"cmd", "start_recording"}, {"args", {{"projectId", project}}}},
        {{"id", 3}, {"cmd", "arm_track"}, {"args", {{"trackId", track}}}},
        {{"id", 4}, {"cmd", "is_track_armed"}, {"args", {{"trackId", track}}}},
        {{"id", 5}, {"cmd", "start_recording"}, {"args", {{"projectId", project}}}},
        {{"id", 6}, {"cmd", "is_recording"}, {"args", Json::object()}},
        {{"id", 7}, {"cmd", "stop_recording"}, {"args", Json::object()}},
    });
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(out.answers[2]["error"], "no track armed");
    EXPECT_EQ(out.answers[3]["ok"], nullptr);
    EXPECT_EQ(out.answers[4]["ok"], true);
    ASSERT_TRUE(out.answers[5].contains("error")) << "no device to record from";
    EXPECT_EQ(out.answers[6]["ok"], false);
    EXPECT_EQ(out.answers[7]["error"], "not recording");
    auto folder = dir / "Vorlane" / "recordings" / project;
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace vorlane
