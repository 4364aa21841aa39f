// The WebSocket client against a real project server's talkback room on loopback.
#include "net/websocket_client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "server/tests/server_fixtures.hpp"

namespace vorlane {
namespace {

// What one client's handlers saw, waited for from the test's thread.
struct Inbox {
    // The mutex guards every field. The handlers write from the client's side, and the test reads
    // only through wait.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::vector<std::string> frames;
    std::string closed;

    // on_closed stores "(closed)" for an empty reason, so a non-empty `closed` always means a
    // close was heard.
    net::WebSocketClient::Handlers handlers() {
        return {.on_text = [this](std::string_view text) { add(texts, std::string(text)); },
                .on_binary = [this](std::span<const uint8_t> bytes) {
                    add(frames, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                },
                .on_closed = [this](const std::string& reason) {
                    std::lock_guard lock(mutex);
                    closed = reason.empty() ? "(closed)" : reason;
                    changed.notify_all();
                }};
    }
    void add(std::vector<std::string>& into, std::string item) {
        std::lock_guard lock(mutex);
        into.push_back(std::move(item));
        changed.notify_all();
    }
    // The predicate runs under the lock. The wait gives false if it still fails after 10 s.
    template <class Ready>
    bool wait(Ready ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), ready);
    }
};

// Members start in declaration order: the server, then the client pointed at its URL, then two
// sign-ups and a project created by the first. The constructor then joins the second person to it.
struct Room {
    test::ServerProcess server;
    test::HttpClient http{server.url()};
    test::Person ada = test::sign_up(http, "ada@example.org", "Ada");
    test::Person bo = test::sign_up(http, "bo@example.org", "Bo");
    std::string project = test::create_project(http, ada);
    Room() { test::join(http, project, ada, bo); }

    // Asks the server for a talkback token and passes it to remember_secret. Gives back the room
    // URL with the token appended as a query.
    std::string address(const test::Person& who) {
        auto reply = http.post(fmt::format("/projects/{}/livekit-token", project), test::HttpJson::object(), who.token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto body = reply.json();
        test::remember_secret(body["token"].get<std::string>());
        return body["url"].get<std::string>() + "?token=" + body["token"].get<std::string>();
    }
};

TEST(WebSocketClient, CarriesFramesBothWaysAndHearsTheServerGo) {
    Room room;
    Inbox ada_inbox, bo_inbox;
    auto ada = net::WebSocketClient::connect(room.address(room.ada), ada_inbox.handlers());
    ASSERT_TRUE(ada) << ada.error().body;
    auto bo = net::WebSocketClient::connect(room.address(room.bo), bo_inbox.handlers());
    ASSERT_TRUE(bo) << bo.error().body;
    // Ada hears herself and then Bo arrive.
    ASSERT_TRUE(ada_inbox.wait([&] { return ada_inbox.texts.size() >= 2; }));
    EXPECT_NE(ada_inbox.texts[1].find("\"talkback_joined\""), std::string::npos) << ada_inbox.texts[1];

    const std::vector<uint8_t> voice(120, 0x33);
    for (int i = 0; i < 3; ++i) (*ada)->send_binary(voice);
    ASSERT_TRUE(bo_inbox.wait([&] { return bo_inbox.frames.size() == 3; }));
    // Each relayed binary frame is expected as one byte of the sender id's length, then the id,
    // then the unchanged 120-byte payload.
    const std::string tagged = std::string(1, static_cast<char>(room.ada.id.size())) + room.ada.id +
                               std::string(voice.begin(), voice.end());
    for (const auto& frame : bo_inbox.frames) EXPECT_EQ(frame, tagged);
    EXPECT_EQ((*ada)->dropped(), 0u);

    // Stopping the server must reach both clients' on_closed.
    room.server.stop();
    EXPECT_TRUE(bo_inbox.wait([&] { return !bo_inbox.closed.empty(); }));
    EXPECT_TRUE(ada_inbox.wait([&] { return !ada_inbox.closed.empty(); }));
}

TEST(WebSocketClient, ARefusedUpgradeGivesTheStatusAndTheServersReason) {
    Room room;
    Inbox inbox;
    const std::string good = room.address(room.ada);
    const std::string base = good.substr(0, good.find('?'));
    struct Case {
        std::string url;
        int status;
        std::string body;
    };
    // Upgrades the server refuses give its 401 and reason. Addresses the client rejects itself
    // give status 0 with its own text; these cover a non-ws scheme and wss.
    for (const Case& c : std::vector<Case>{
             {base + "?token=not.a.jwt", 401, "Invalid talkback token"},
             {base, 401, "No talkback token"},
             {"http://127.0.0.1:9/ws?token=secret", 0, "not a WebSocket address: http://127.0.0.1:9/ws"},
             {"wss://example.org/ws", 0, "secure WebSocket addresses (wss://) are not supported yet"},
         }) {
        auto client = net::WebSocketClient::connect(c.url, inbox.handlers());
        ASSERT_FALSE(client) << c.url;
        EXPECT_EQ(client.error().status, c.status) << c.url;
        EXPECT_EQ(client.error().body, c.body) << c.url;
    }
    // Nothing is expected to listen on loopback port 9. Only the prefix is checked, because the
    // system supplies the rest of the text.
    auto nobody = net::WebSocketClient::connect("ws://127.0.0.1:9/ws", inbox.handlers());
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().status, 0);
    EXPECT_TRUE(nobody.error().body.starts_with("cannot connect to 127.0.0.1: ")) << nobody.error().body;
}

}  // namespace
}  // namespace vorlane
