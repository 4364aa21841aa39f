// Talkback between two sessions through the project server's room, on one JACK dummy server:
// a tone played into one's microphone is heard in the other's output, and the room's comings
// and goings reach the interface as "talkback-state" events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "net/websocket_client.hpp"
#include "server/auth/secret.hpp"
#include "server/config.hpp"
#include "server/live/talkback_token.hpp"
#include "server/tests/server_fixtures.hpp"
#include "support/interactive_session.hpp"
#include "support/jack_capture.hpp"
#include "support/jack_server.hpp"
#include "support/test_signals.hpp"

namespace vorlane {
namespace {

// A session whose talkback states the test waits on.
struct Member {
    explicit Member(const std::vector<std::string>& env)
        : session(env, [this](const Json& line) {
              if (line["event"] != "talkback-state") return;
              std::lock_guard lock(mutex);
              states.push_back(line["payload"]);
              changed.notify_all();
          }) {}

    template <class Ready>
    bool wait_for_state(Ready ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(15), [&] {
            return std::ranges::any_of(states, [&](const Json& state) { return ready(state); });
        });
    }
    void forget_states() {
        std::lock_guard lock(mutex);
        states.clear();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Json> states;
    test::InteractiveSession session;
};

bool present(const Json& state, const std::string& user_id) {
    return std::ranges::any_of(state["participants"], [&](const Json& p) { return p["user_id"] == user_id; });
}
bool speaking(const Json& state, const std::string& user_id) {
    return std::ranges::any_of(state["participants"],
                               [&](const Json& p) { return p["user_id"] == user_id && p["speaking"] == true; });
}

std::vector<std::string> new_ports(const std::vector<std::string>& before, std::string_view kind) {
    std::vector<std::string> found;
    for (const auto& port : test::JackCapture::output_ports("Vorlane")) {
        if (std::ranges::find(before, port) == before.end() && port.find(kind) != std::string::npos) found.push_back(port);
    }
    return found;
}

std::vector<std::string> input_ports_of(const std::string& client) {
    jack_status_t status{};
    jack_client_t* lister = jack_client_open("input-lister", JackNoStartServer, &status);
    std::vector<std::string> found;
    if (lister == nullptr) return found;
    if (const char** ports = jack_get_ports(lister, (client + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
        for (const char** port = ports; *port != nullptr; ++port) found.emplace_back(*port);
        jack_free(ports);
    }
    jack_client_close(lister);
    return found;
}

TEST(Talkback, ATonePlayedIntoOneMicrophoneIsHeardByTheOtherThroughTheServer) {
    auto jack = test::JackServer::start();
    ASSERT_TRUE(jack) << jack.error();
    test::ServerProcess server;
    test::HttpClient http(server.url());
    test::Person ada = test::sign_up(http, "ada@example.org", "Ada");
    test::Person bo = test::sign_up(http, "bo@example.org", "Bo");
    test::Person cy = test::sign_up(http, "cy@example.org", "Cy");
    std::string project = test::create_project(http, ada);
    test::join(http, project, ada, bo);
    test::join(http, project, ada, cy);
    auto credentials = [&](const test::Person& who) {
        auto reply = http.post(fmt::format("/projects/{}/livekit-token", project), test::HttpJson::object(), who.token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto body = reply.json();
        test::remember_secret(body["token"].get<std::string>());
        return Json{{"url", body["url"]}, {"token", body["token"]}, {"deviceName", nullptr}};
    };
    test::TempDir home;
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (home / "config").string(),
                                          "XDG_DATA_HOME=" + (home / "data").string(), "API_URL=" + server.url()};

    // Bo listens; his output is captured.
    Member listener(env);
    ASSERT_FALSE(listener.session.call("init_audio_engine", {{"sampleRate", 48000}}).contains("error"));
    Json joined = listener.session.call("talkback_connect", credentials(bo));
    ASSERT_FALSE(joined.contains("error")) << joined << listener.session.log();
    const auto bo_outputs = new_ports({}, ":out_");
    ASSERT_FALSE(bo_outputs.empty());

    // Ada speaks: a tone goes into her talkback input.
    const auto before_ada = test::JackCapture::output_ports("Vorlane");
    Member speaker(env);
    ASSERT_FALSE(speaker.session.call("init_audio_engine", {{"sampleRate", 48000}}).contains("error"));
    joined = speaker.session.call("talkback_connect", credentials(ada));
    ASSERT_FALSE(joined.contains("error")) << joined << speaker.session.log();
    const auto ada_outputs = new_ports(before_ada, ":out_");
    ASSERT_FALSE(ada_outputs.empty());
    const std::string ada_client = ada_outputs[0].substr(0, ada_outputs[0].find(':'));
    const auto ada_inputs = input_ports_of(ada_client);
    ASSERT_FALSE(ada_inputs.empty()) << ada_client;
    auto capture = test::JackCapture::start({bo_outputs[0]}, 30);
    ASSERT_TRUE(capture) << capture.error();
    auto tone = test::JackTone::start(ada_inputs, 440.0, 0.3f);
    ASSERT_TRUE(tone) << tone.error();

    EXPECT_TRUE(listener.wait_for_state([&](const Json& s) { return present(s, ada.id) && present(s, bo.id); }));
    EXPECT_TRUE(listener.wait_for_state([&](const Json& s) { return speaking(s, ada.id); })) << "Bo sees Ada speak";
    EXPECT_TRUE(speaker.wait_for_state([&](const Json& s) {
        return std::ranges::any_of(s["participants"], [](const Json& p) { return p["local"] == true && p["speaking"] == true; });
    })) << "Ada sees herself speak";
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // Cy comes and goes through a room client of her own.
    {
        Json cy_room = credentials(cy);
        auto cy_client = net::WebSocketClient::connect(
            cy_room["url"].get<std::string>() + "?token=" + cy_room["token"].get<std::string>(), {});
        ASSERT_TRUE(cy_client) << cy_client.error().body;
        EXPECT_TRUE(listener.wait_for_state([&](const Json& s) { return present(s, cy.id); }));
        listener.forget_states();
    }
    EXPECT_TRUE(listener.wait_for_state([&](const Json& s) { return !present(s, cy.id) && present(s, ada.id); }));

    const auto heard = (*capture)->stop()[0];
    ASSERT_GT(heard.size(), 48000u * 2);
    const size_t end = heard.size();
    auto fit = test::fit_sine(heard, 1, 0, end - 48000, end, 440.0, 48000);
    EXPECT_NEAR(fit.amplitudes[0], 0.3, 0.1) << "Ada's tone in Bo's output";
    tone->reset();

    // Refusals: a token past its time, and one of a member removed since it was made.
    auto secret = server::load_or_create_secret(server::secret_file(server.data_dir()));
    ASSERT_TRUE(secret);
    const int64_t long_ago = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count() - 7 * 3600;
    std::string expired = server::live::sign_talkback_token(
        {.user_id = ada.id, .display_name = "Ada", .room = project, .issued_at = long_ago,
         .expires_at = long_ago + server::live::talkback_token_ttl_s},
        server::live::talkback_key(*secret));
    test::remember_secret(expired);
    Json stale = credentials(ada);
    stale["token"] = expired;
    speaker.forget_states();
    EXPECT_EQ(speaker.session.call("talkback_connect", stale)["error"], "token-expired");
    EXPECT_TRUE(speaker.wait_for_state([](const Json& s) { return s["status"] == "token-expired"; }));

    Json removed = credentials(cy);
    ASSERT_EQ(http.del(fmt::format("/projects/{}/members/{}", project, cy.id), ada.token).status, 204);
    EXPECT_EQ(speaker.session.call("talkback_connect", removed)["error"],
              "talkback refused: 403 Not a member of this project");
    EXPECT_FALSE(listener.session.call("talkback_disconnect").contains("error"));
}

}  // namespace
}  // namespace vorlane
