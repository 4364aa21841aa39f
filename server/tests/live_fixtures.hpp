// What the live channels' suites set up alike: a project with an owner and two members, all
// signed in, on a server in its own process or in this one, and a reader left behind.
#pragma once

#include "server/config.hpp"
#include "server/live/live_connection.hpp"
#include "server/live/session_hub.hpp"
#include "server/project_server.hpp"
#include "server/tests/server_fixtures.hpp"
#include "server/tests/websocket_client.hpp"

#include <sodium.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vorlane::test {

// The server as a separate program.
struct OutOfProcessHost {
    ServerProcess server;
    std::string host_url() const { return server.url(); }
};

// The server in this process, so a test can read the hubs' counters and stop it.
struct InProcessHost {
    explicit InProcessHost(std::chrono::milliseconds ping_interval = std::chrono::seconds(20))
        : server(start(data, ping_interval)) {}

    TempDir data;
    std::unique_ptr<server::ProjectServer> server;
    std::string host_url() const { return server->listen_url(); }

private:
    static std::unique_ptr<server::ProjectServer> start(const TempDir& data, std::chrono::milliseconds ping_interval) {
        EXPECT_GE(sodium_init(), 0);
        server::ServerConfig config;
        config.data_dir = data / "data";
        if (on_postgresql()) config.database_url = database_uri(config.data_dir);
        config.listen_port = 0;
        config.event_loops = 2;
        config.live_ping_interval = ping_interval;
        auto started = server::ProjectServer::start(config);
        EXPECT_TRUE(started) << (started ? "" : started.error());
        return started ? std::move(*started) : nullptr;
    }
};

// Ada owns the project; Bo and Cy have joined it.
template <class Host>
struct Trio : Host {
    HttpClient http{Host::host_url()};
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    Person cy = sign_up(http, "cy@example.org", "Cy");
    std::string project = create_project(http, ada);
    template <class... HostArgs>
    explicit Trio(HostArgs... host_args) : Host(host_args...) {
        join(http, project, ada, bo);
        join(http, project, ada, cy);
    }
};

// Has `sender` send audio in batches smaller than the queue limit, each read by `reader`
// before the next, so only a connection that stopped reading can fall behind; once the hub has
// dropped a packet, or 20000 are sent, checks that it dropped some, within the limit, and
// closed no one. `relayed` is what `reader` should see for a packet; `unit` names them.
template <class Relayed>
void expect_only_the_stopped_reader_loses_audio(const server::live::SessionStats& stats, WebSocketClient& sender,
                                                WebSocketClient& reader, Relayed relayed, const char* unit) {
    constexpr uint32_t batch = 32;
    uint32_t sent = 0;
    while (stats.dropped_audio == 0 && sent < 20000) {
        for (uint32_t i = 0; i < batch; ++i) sender.send_binary(packet(4004, sent + i));
        for (uint32_t i = 0; i < batch; ++i) {
            auto frame = reader.next();
            ASSERT_TRUE(frame.binary) << frame.data;
            ASSERT_EQ(frame.data, relayed(packet(4004, sent + i)));
        }
        sent += batch;
    }
    EXPECT_GT(stats.dropped_audio, 0u) << sent << " " << unit << " sent";
    EXPECT_LE(stats.max_audio_queued, server::live::max_queued_audio);
    EXPECT_EQ(stats.too_slow_closed, 0u);
}

}  // namespace vorlane::test
