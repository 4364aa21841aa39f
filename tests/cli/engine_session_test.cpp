// The engine commands through `vorlane-cli session`, as a script drives them: a real
// PortAudio backend with no device to open, so the transport runs unheard.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "app/json.hpp"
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

}  // namespace
}  // namespace vorlane
