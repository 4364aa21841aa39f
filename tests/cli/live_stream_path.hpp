// The live stream's whole path between two machines, in processes of their own: a recording
// `vorlane-cli session` whose click streams out as packets, a WebSocket client per musician
// carrying them through a real `vorlane-server`'s session channel as the interface would, and
// a listening session that plays them. Both sessions play on one JACK dummy server, where a
// capture client of the test's records both outputs in one timeline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/tests/server_fixtures.hpp"
#include "server/tests/websocket_client.hpp"
#include "support/files.hpp"
#include "support/interactive_session.hpp"
#include "support/jack_capture.hpp"
#include "support/jack_server.hpp"

namespace vorlane::test {

struct StreamPathRun {
    std::vector<float> recorder_out;  // the recording machine's left output
    std::vector<float> listener_out;  // the listener's left output, frame for frame beside it
    uint32_t rate = 0;
    size_t packets_sent = 0;
    size_t packets_played = 0;        // handed to the listener's stream_audio_in
    std::vector<Json> refused;        // stream_audio_in answers that were errors
    std::string listener_log;
};

// Streams the recorder's click for `seconds` and lets the listener play out what is on its way.
inline StreamPathRun stream_click_through_server(double seconds, bool low_latency) {
    StreamPathRun out;
    auto jack = JackServer::start();
    EXPECT_TRUE(jack) << jack.error();
    if (!jack) return out;
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    std::string project = create_project(http, ada);
    join(http, project, ada, bo);
    TempDir home;
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (home / "config").string(),
                                          "XDG_DATA_HOME=" + (home / "data").string(), "API_URL=" + server.url()};

    // The listener first, so the only engine client on the server is its own.
    InteractiveSession listener(env);
    for (auto [command, args] : std::vector<std::pair<const char*, Json>>{
             {"init_audio_engine", {{"sampleRate", 48000}}},
             {"set_stream_only", {{"enabled", true}}},
             {"transport_play", Json::object()},
             {"start_stream_receiver", {{"sampleRate", 48000}, {"lowLatency", low_latency}}}}) {
        Json answer = listener.call(command, args);
        EXPECT_FALSE(answer.contains("error")) << command << ": " << answer << listener.log();
    }
    const auto listener_ports = JackCapture::output_ports("Vorlane");

    auto ada_ws = opened_client(server.url(), fmt::format("/ws/sessions/{}?token={}", project, ada.token));
    auto bo_ws = opened_client(server.url(), fmt::format("/ws/sessions/{}?token={}", project, bo.token));
    ada_ws->send({{"type", "session_setting"},
                  {"payload", {{"setting", {{"type", "start_recording"}, {"track_id", "t1"}, {"start_frame", 0}}},
                               {"nonce", "1-1"}}}});
    // Bo's client passes every packet on as the interface does; the rest is session news.
    std::atomic<size_t> played{0};
    std::thread carry_in([&] {
        for (;;) {
            auto frame = bo_ws->next();
            if (!frame.binary) {
                if (frame.data.starts_with("(read failed")) return;
                continue;
            }
            const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data.data());
            const uint32_t sequence = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                                      (uint32_t{bytes[2]} << 8) | bytes[3];
            listener.send("stream_audio_in",
                          {{"sequence", sequence}, {"data", std::vector<uint8_t>(bytes + 4, bytes + frame.data.size())}});
            ++played;
        }
    });

    // Ada's client sends each packet her session emits; she holds the recording, so the
    // server passes them on.
    std::atomic<size_t> sent{0};
    InteractiveSession recorder(env, [&](const Json& line) {
        if (line["event"] != "stream-audio-out") return;
        auto bytes = line["payload"].get<std::vector<uint8_t>>();
        ada_ws->send_binary(std::string(bytes.begin(), bytes.end()));
        ++sent;
    });
    EXPECT_FALSE(recorder.call("init_audio_engine", {{"sampleRate", 48000}}).contains("error")) << recorder.log();
    std::vector<std::string> recorder_ports;
    for (const auto& port : JackCapture::output_ports("Vorlane")) {
        if (std::ranges::find(listener_ports, port) == listener_ports.end()) recorder_ports.push_back(port);
    }
    EXPECT_EQ(listener_ports.size(), 2u);
    EXPECT_EQ(recorder_ports.size(), 2u);
    if (listener_ports.size() != 2 || recorder_ports.size() != 2) return out;
    auto capture = JackCapture::start({recorder_ports[0], listener_ports[0]}, seconds + 5);
    EXPECT_TRUE(capture) << capture.error();
    if (!capture) return out;

    EXPECT_FALSE(recorder.call("set_click", {{"enabled", true}}).contains("error"));
    EXPECT_FALSE(recorder.call("start_stream_sender", {{"sampleRate", 48000}}).contains("error"));
    EXPECT_FALSE(recorder.call("transport_play").contains("error"));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    EXPECT_FALSE(recorder.call("transport_stop").contains("error"));
    // The last packets, and the listener's buffer, play out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto recorded = (*capture)->stop();
    out.rate = (*capture)->sample_rate();
    out.recorder_out = std::move(recorded[0]);
    out.listener_out = std::move(recorded[1]);
    out.packets_sent = sent;
    EXPECT_FALSE(recorder.call("stop_streaming").contains("error"));

    bo_ws->close();
    carry_in.join();
    out.packets_played = played;
    out.refused = listener.failed_sends();
    out.listener_log = listener.log();
    return out;
}

// Where each click starts: the first sample above `threshold` after at least 100 ms of quiet.
inline std::vector<size_t> click_onsets(const std::vector<float>& samples, uint32_t rate, float threshold = 0.1f) {
    std::vector<size_t> onsets;
    size_t quiet_since = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= threshold) continue;
        if (onsets.empty() || i - quiet_since >= rate / 10) onsets.push_back(i);
        quiet_since = i;
    }
    return onsets;
}

}  // namespace vorlane::test
