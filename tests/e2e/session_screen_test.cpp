// Recording together in the real window against the real project server, on one JACK dummy
// server: Fay records in the window while Ada, headless (a `vorlane-cli session` and a
// WebSocket client of the test's, as her interface would be), hears the live stream, then
// downloads the take and finds its clicks where Fay's copy has them. Ada then records and the
// window listens; last, Ada ends a recording of Fay's as the project's owner, and Fay's take
// is kept and uploaded all the same.
#include "cli/live_stream_path.hpp"
#include "e2e/screen_test.hpp"
#include "server/tests/server_fixtures.hpp"
#include "server/tests/websocket_client.hpp"
#include "support/interactive_session.hpp"
#include "support/jack_capture.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

#include <fmt/format.h>
#include <jack/jack.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace vorlane::e2e {
namespace {

// Every audio input port on the JACK server.
std::vector<std::string> input_ports() {
    jack_status_t status{};
    jack_client_t* lister = jack_client_open("port-lister", JackNoStartServer, &status);
    std::vector<std::string> found;
    if (lister == nullptr) return found;
    if (const char** ports = jack_get_ports(lister, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
        for (const char** port = ports; *port != nullptr; ++port) found.emplace_back(*port);
        jack_free(ports);
    }
    jack_client_close(lister);
    return found;
}

// Where each click of a take's WAV file falls on the project's timeline.
std::vector<size_t> clicks_on_timeline(const std::filesystem::path& wav, size_t start_frame) {
    auto audio = test::read_wav(wav);
    std::vector<float> left;
    for (size_t i = 0; i < audio.samples.size(); i += audio.channels) left.push_back(audio.samples[i]);
    auto onsets = test::click_onsets(left, audio.rate, 0.1f);
    for (auto& onset : onsets) onset += start_frame;
    return onsets;
}

// Ada's side of the session channel: what the server says, kept for the test to wait on;
// stream packets go straight to her session as her interface passes them on.
class Channel {
public:
    Channel(const std::string& base, const std::string& target, test::InteractiveSession& listener)
        : client_(test::opened_client(base, target)) {
        reader_ = std::thread([this, &listener] {
            for (;;) {
                auto frame = client_->next();
                if (frame.binary) {
                    if (frame.data.size() < 5) continue;
                    const auto* b = reinterpret_cast<const uint8_t*>(frame.data.data());
                    const uint32_t sequence = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
                    listener.send("stream_audio_in",
                                  {{"sequence", sequence}, {"data", std::vector<uint8_t>(b + 4, b + frame.data.size())}});
                    ++packets;
                    continue;
                }
                if (frame.data.starts_with("(read failed")) {
                    if (stopping) return;
                    continue;  // a quiet spell: the socket's read timed out
                }
                std::lock_guard lock(mutex_);
                messages_.push_back(Json::parse(frame.data, nullptr, false));
                arrived_.notify_all();
            }
        });
    }
    ~Channel() {
        stopping = true;
        client_->close();
        reader_.join();
    }

    // The first message of `type` that `match` accepts, waiting up to `timeout`.
    template <class Match>
    std::optional<Json> wait_for(const std::string& type, Match match, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Json> found;
        arrived_.wait_for(lock, timeout, [&] {
            for (const auto& m : messages_) {
                if (m.is_object() && m.value("type", "") == type && match(m["payload"])) {
                    found = m;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::atomic<size_t> packets{0};

private:
    std::unique_ptr<test::WebSocketClient> client_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Json> messages_;
    std::atomic<bool> stopping{false};
    std::thread reader_;
};

class SessionScreen : public ScreenTest {
protected:
    // The transport's record button, titled "Record" or "Stop Recording".
    static constexpr const char* kRecordButton =
        "document.querySelector('[role=group][aria-label=Transport] button[title*=Record]')";
    std::string title_of_record_button() {
        return js(fmt::format("return {}?.title ?? ''", kRecordButton)).get<std::string>();
    }
};

TEST_F(SessionScreen, FayRecordsInTheWindowAdaHearsItLiveAndGetsTheTakeOnTheSameFrames) {
    test::Person ada = test::sign_up(api(), "ada@example.test", "Ada Quill");
    test::Person fay = test::sign_up(api(), "fay@example.test", "Fay Moss");
    const std::string project = test::create_project(api(), ada, "Duo");
    const std::string track =
        api().post(fmt::format("/projects/{}/tracks", project), {{"name", "Guitar"}}, ada.token).json().value("id", "");
    test::join(api(), project, ada, fay);
    ASSERT_FALSE(project.empty() || track.empty());

    // Ada listens: stream-only, playing, with a receiver that her channel feeds.
    test::TempDir ada_home;
    test::InteractiveSession ada_session({"XDG_CONFIG_HOME=" + (ada_home / "config").string(),
                                          "XDG_DATA_HOME=" + (ada_home / "data").string(),
                                          "API_URL=" + harness().api_url()});
    for (auto [command, args] : std::vector<std::pair<const char*, Json>>{
             {"init_audio_engine", {{"sampleRate", 48000}}},
             {"set_stream_only", {{"enabled", true}}},
             {"transport_play", Json::object()},
             {"start_stream_receiver", {{"sampleRate", 48000}, {"lowLatency", true}}}}) {
        ASSERT_FALSE(ada_session.call(command, args).contains("error")) << command << ada_session.log();
    }
    const auto ada_outputs = test::JackCapture::output_ports("Vorlane");
    ASSERT_FALSE(ada_outputs.empty());
    const std::string session_target = fmt::format("/ws/sessions/{}?token={}", project, ada.token);
    Channel ada_in(harness().api_url(), session_target, ada_session);
    // What Ada's interface sends goes out on a socket of its own, so the reader never waits on it.
    auto ada_out = test::opened_client(harness().api_url(), session_target);

    sign_in("fay@example.test");
    open(fmt::format("{}/projects/{}/session", kAppOrigin, project), "return document.readyState === 'complete'");
    wait_text("Guitar", 30s);

    // The window's input is open for monitoring (and for talkback, which takes its first
    // channel); a click source of the test's plays into it.
    press("Input Monitor Guitar");
    const std::string ada_client = ada_outputs[0].substr(0, ada_outputs[0].find(':') + 1);
    std::vector<std::string> window_inputs;
    ASSERT_TRUE(test::wait_until([&] {
        window_inputs.clear();
        for (const auto& port : input_ports()) {
            if (!port.starts_with("system:") && !port.starts_with(ada_client)) window_inputs.push_back(port);
        }
        return !window_inputs.empty();
    }, 10s)) << harness().log();
    auto clicks = test::JackTone::start(window_inputs, 1000.0, 0.0f);
    ASSERT_TRUE(clicks) << clicks.error();
    auto heard = test::JackCapture::start({ada_outputs[0]}, 20);
    ASSERT_TRUE(heard) << heard.error();

    press("Arm Guitar");
    press("Record");
    ASSERT_TRUE(ada_in.wait_for("session_setting", [](const Json& p) {
        return p["setting"].value("type", "") == "start_recording";
    }, 10s)) << "Ada hears that Fay records";
    step("recording");
    for (int i = 0; i < 10; ++i) {
        (*clicks)->set_amplitude(0.6f);
        std::this_thread::sleep_for(20ms);
        (*clicks)->set_amplitude(0.0f);
        std::this_thread::sleep_for(480ms);
    }
    EXPECT_TRUE(harness().wait_for("return document.querySelector('[aria-label=Time]')?.textContent.startsWith('0:0') "
                                   "&& !document.querySelector('[aria-label=Time]').textContent.startsWith('0:00')", 2s))
        << "the playhead moves while recording";
    press("Stop Recording");
    std::this_thread::sleep_for(1500ms);  // the last packets play out at Ada's
    const auto ada_heard = test::click_onsets((*heard)->stop()[0], 48000, 0.05f);
    EXPECT_GE(ada_heard.size(), 9u) << "clicks in Ada's output; packets passed on: " << ada_in.packets.load();

    // The server announces the take's proxy; Ada downloads it.
    auto ready = ada_in.wait_for("take_upload_status_changed", [](const Json& p) {
        return p.value("status", "") == "proxy_ready";
    }, 60s);
    ASSERT_TRUE(ready) << harness().log();
    const std::string take_id = (*ready)["payload"].value("take_id", "");
    Json downloaded = ada_session.call("download_single_take", {{"projectId", project},
                                                                {"takeId", take_id},
                                                                {"trackId", track},
                                                                {"apiUrl", harness().api_url()},
                                                                {"authToken", ada.token}});
    ASSERT_TRUE(downloaded.contains("ok")) << downloaded << ada_session.log();
    auto fays = window_take(project, take_id);
    ASSERT_TRUE(fays) << "the take is in the window's manifest";
    const auto on_fays = clicks_on_timeline(fays->first, fays->second);
    const auto on_adas = clicks_on_timeline(downloaded["ok"].value("wav_path", ""), downloaded["ok"].value("start_frame", size_t{0}));
    EXPECT_GE(on_fays.size(), 9u);
    ASSERT_EQ(on_fays.size(), on_adas.size());
    for (size_t k = 0; k < on_fays.size(); ++k) {
        // The download is the Opus proxy: its clicks may start a few samples apart.
        EXPECT_NEAR(static_cast<double>(on_adas[k]), static_cast<double>(on_fays[k]), 48.0) << "click " << k;
    }

    // Ada records now: the window listens, its transport and track controls off.
    ada_out->send({{"type", "session_setting"},
                   {"payload", {{"setting", {{"type", "start_recording"}, {"track_id", track}, {"start_frame", 0}}},
                                {"nonce", "1-1"}}}});
    wait_text("LISTENING");
    EXPECT_EQ(js(fmt::format("return {}?.disabled ?? null", kRecordButton)), true);
    step("listening");
    ada_out->send({{"type", "session_setting"}, {"payload", {{"setting", {{"type", "stop_recording"}}}, {"nonce", "1-2"}}}});
    ASSERT_TRUE(harness().wait_for(fmt::format("return {}?.disabled === false", kRecordButton), 10s));

    // Fay records again and Ada, the owner, ends it: the window stops and keeps the take,
    // which reaches the server as the first did.
    press("Record");
    ASSERT_TRUE(ada_in.wait_for("session_setting", [](const Json& p) {
        return p["setting"].value("type", "") == "start_recording";
    }, 10s));
    std::this_thread::sleep_for(1500ms);
    ada_out->send({{"type", "session_setting"}, {"payload", {{"setting", {{"type", "stop_recording"}}}, {"nonce", "1-3"}}}});
    ASSERT_TRUE(test::wait_until([&] { return title_of_record_button() == "Record"; }, 10s)) << title_of_record_button();
    EXPECT_TRUE(test::wait_until(
        [&] {
            auto takes = api().get(test::takes_path(project, track), ada.token).json();
            return takes.is_array() && takes.size() == 2;
        },
        60s))
        << api().get(test::takes_path(project, track), ada.token).body << harness().log();
    EXPECT_TRUE(test::wait_until(
        [&] {
            auto takes = api().get(test::takes_path(project, track), ada.token).json();
            for (const auto& take : takes) {
                if (take.value("id", "") != take_id && window_take(project, take.value("id", ""))) return true;
            }
            return false;
        },
        10s))
        << "the ended take is in the window's manifest";
    press("Mixer");
    ASSERT_TRUE(ui().control("Volume Guitar"));
    step("mixer");
}

// A drummer with two microphones: with the setting on, arming a second track keeps the first
// armed, and one press of Record gives each track a take of its own, on the same start frame,
// filed in the window and uploaded.
TEST_F(SessionScreen, OnePassRecordsEveryArmedTrackWhenTheSettingAllowsSeveral) {
    test::Person fay = test::sign_up(api(), "fay@example.test", "Fay Moss");
    const std::string project = test::create_project(api(), fay, "Kit");
    std::vector<std::string> tracks;
    for (const char* name : {"Kick", "Snare"}) {
        tracks.push_back(
            api().post(fmt::format("/projects/{}/tracks", project), {{"name", name}}, fay.token).json().value("id", ""));
    }
    ASSERT_FALSE(project.empty() || tracks[0].empty() || tracks[1].empty());

    sign_in("fay@example.test");
    press("Account");
    press("Settings");
    press("Record several armed tracks at once");
    ASSERT_TRUE(harness().wait_for("return [...document.querySelectorAll('[role=dialog] input[type=checkbox]')]"
                                   ".some((box) => box.checked)",
                                   5s));
    press("Done");

    open(fmt::format("{}/projects/{}/session", kAppOrigin, project), "return document.readyState === 'complete'");
    wait_text("Snare", 30s);
    press("Arm Kick");
    press("Arm Snare");
    ASSERT_TRUE(harness().wait_for("return document.querySelectorAll('button[aria-label^=\"Arm \"][aria-pressed=true]')"
                                   ".length === 2",
                                   5s))
        << "arming the second track kept the first";
    press("Record");
    std::this_thread::sleep_for(2s);
    press("Stop Recording");

    std::vector<Json> uploaded(2);
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (size_t i = 0; i < 2; ++i) {
                auto takes = api().get(test::takes_path(project, tracks[i]), fay.token).json();
                if (!takes.is_array() || takes.size() != 1) return false;
                uploaded[i] = takes[0];
            }
            return true;
        },
        60s))
        << harness().log();
    EXPECT_NE(uploaded[0].value("id", ""), uploaded[1].value("id", ""));
    EXPECT_EQ(uploaded[0].value("start_frame", -1), uploaded[1].value("start_frame", -2)) << "one pass, one start";
    for (const auto& take : uploaded) {
        auto filed = window_take(project, take.value("id", ""));
        ASSERT_TRUE(filed) << "each take is in the window's manifest";
        EXPECT_GT(test::read_wav(filed->first).samples.size(), 48000u) << "about two seconds recorded";
    }
    step("two-tracks-recorded");
}

}  // namespace
}  // namespace vorlane::e2e
