// Two sessions in one project's talkback room through a real project server, on one JACK
// dummy server: Bo listens (his output can be captured), Ada speaks (her talkback input can be
// fed). Cy is a member too, for comings and goings.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/tests/server_fixtures.hpp"
#include "support/interactive_session.hpp"
#include "support/jack_capture.hpp"
#include "support/jack_server.hpp"

namespace vorlane::test {

// A session whose talkback states the test waits on.
struct Member {
    // The callback keeps only "talkback-state" payloads, under the mutex, and wakes every waiter.
    // It can fire only after `mutex`, `changed` and `states` exist, because they are declared
    // before `session` and so are constructed first.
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
    InteractiveSession session;
};

// Lists the Vorlane output ports not in `before` whose names contain `kind`. Called with an empty
// `before` and ":out_", it takes every such port there is.
inline std::vector<std::string> new_ports(const std::vector<std::string>& before, std::string_view kind) {
    std::vector<std::string> found;
    for (const auto& port : JackCapture::output_ports("Vorlane")) {
        if (std::ranges::find(before, port) == before.end() && port.find(kind) != std::string::npos) found.push_back(port);
    }
    return found;
}

inline std::vector<std::string> input_ports_of(const std::string& client) {
    // A short-lived JACK client lists the ports. JackNoStartServer keeps it from starting a server
    // of its own, and a failed open gives an empty list.
    jack_status_t status{};
    jack_client_t* lister = jack_client_open("input-lister", JackNoStartServer, &status);
    std::vector<std::string> found;
    if (lister == nullptr) return found;
    // Picks the audio input ports that match "client:", the prefix that JACK port names carry
    // before their own name.
    if (const char** ports = jack_get_ports(lister, (client + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
        for (const char** port = ports; *port != nullptr; ++port) found.emplace_back(*port);
        jack_free(ports);
    }
    jack_client_close(lister);
    return found;
}

struct TalkbackPair {
    // The parts are held through pointers so that `set_up` can build them in order. `ready` stays
    // false if any ASSERT returned from `set_up` early.
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<HttpClient> http;
    Person ada, bo, cy;
    std::string project;
    TempDir home;
    std::unique_ptr<Member> listener;  // Bo
    std::unique_ptr<Member> speaker;   // Ada
    std::vector<std::string> bo_outputs;
    std::string ada_client;  // her session's JACK client
    std::vector<std::string> ada_inputs;
    bool ready = false;  // every step of the set-up went through

    // Both sessions play on a JACK server started with `jack_options`, with engines of
    // `buffer_frames` a buffer.
    explicit TalkbackPair(JackServer::Options jack_options = {}, uint32_t buffer_frames = 512) {
        set_up(jack_options, buffer_frames);
    }

    // The room's address and a fresh token, as talkback_connect takes them.
    Json credentials(const Person& who) {
        // Asks the server for a room token as `who`. A refusal gives an empty object, so the
        // following `talkback_connect` fails on it instead of the test stopping here.
        auto reply = http->post(fmt::format("/projects/{}/livekit-token", project), HttpJson::object(), who.token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status != 200) return Json::object();
        auto body = reply.json();
        remember_secret(body["token"].get<std::string>());
        // `deviceName` is null, so the session opens a talkback device of its own.
        return Json{{"url", body["url"]}, {"token", body["token"]}, {"deviceName", nullptr}};
    }

private:
    void set_up(JackServer::Options jack_options, uint32_t buffer_frames) {
        // The JACK server comes first: both sessions' engines and the test's capture and tone
        // clients connect to it.
        auto started = JackServer::start(jack_options);
        ASSERT_TRUE(started) << started.error();
        jack = std::move(*started);
        server = std::make_unique<ServerProcess>();
        http = std::make_unique<HttpClient>(server->url());
        ada = sign_up(*http, "ada@example.org", "Ada");
        bo = sign_up(*http, "bo@example.org", "Bo");
        cy = sign_up(*http, "cy@example.org", "Cy");
        project = create_project(*http, ada);
        join(*http, project, ada, bo);
        join(*http, project, ada, cy);
        const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (home / "config").string(),
                                              "XDG_DATA_HOME=" + (home / "data").string(), "API_URL=" + server->url()};

        // Bo starts alone, so every Vorlane output port present is his own, and `new_ports` needs
        // no earlier list.
        listener = std::make_unique<Member>(env);
        const Json engine = {{"sampleRate", 48000}, {"bufferSize", buffer_frames}};
        ASSERT_FALSE(listener->session.call("init_audio_engine", engine).contains("error"));
        Json joined = listener->session.call("talkback_connect", credentials(bo));
        ASSERT_FALSE(joined.contains("error")) << joined << listener->session.log();
        bo_outputs = new_ports({}, ":out_");
        ASSERT_FALSE(bo_outputs.empty());

        // The ports already there before Ada starts, so that hers can be told apart from Bo's.
        const auto before_ada = JackCapture::output_ports("Vorlane");
        speaker = std::make_unique<Member>(env);
        ASSERT_FALSE(speaker->session.call("init_audio_engine", engine).contains("error"));
        joined = speaker->session.call("talkback_connect", credentials(ada));
        ASSERT_FALSE(joined.contains("error")) << joined << speaker->session.log();
        const auto ada_outputs = new_ports(before_ada, ":out_");
        ASSERT_FALSE(ada_outputs.empty());
        // The client part of a port name, before the ':', e.g. "client" from "client:out_1".
        ada_client = ada_outputs[0].substr(0, ada_outputs[0].find(':'));
        // Ada's input ports are where the test plays its tone, as into her microphone.
        ada_inputs = input_ports_of(ada_client);
        ASSERT_FALSE(ada_inputs.empty());
        ready = true;
    }
};

}  // namespace vorlane::test
