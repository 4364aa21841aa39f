// The live session channel: WebSocket clients of a real server on loopback, checking who hears
// what. "Nothing arrived" is shown with a fence: a later message from someone else must be the
// next one seen, so anything sent before it would have come first.
#include "server/live/outbox.hpp"
#include "server/live/live_connection.hpp"
#include "server/live/session_hub.hpp"
#include "server/live/talkback_hub.hpp"
#include "server/project_server.hpp"
#include "server/tests/live_fixtures.hpp"
#include "server/tests/server_fixtures.hpp"
#include "server/tests/websocket_client.hpp"
#include "support/wait.hpp"

// Asio's coroutine support in Boost 1.74 needs <utility> first under GCC 12.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <sodium.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

namespace vorlane::test {
namespace {

// Builds the session route with the bearer token in the query string; the "no token" refusal below
// uses the bare path instead.
std::string session_path(const std::string& project, const std::string& token) {
    return fmt::format("/ws/sessions/{}?token={}", project, token);
}

// Builds a session_setting as a client sends it: the setting object and a nonce inside the
// payload, so tests can compare what Bo receives with what Ada sent.
HttpJson setting(const HttpJson& body, const std::string& nonce) {
    return {{"type", "session_setting"}, {"payload", {{"setting", body}, {"nonce", nonce}}}};
}
HttpJson mix(const std::string& track, const HttpJson& action, const std::string& nonce) {
    return {{"type", "mix_state"}, {"payload", {{"track_id", track}, {"action", action}, {"nonce", nonce}}}};
}
// The announcement expected for a participant, carrying the display name given at sign-up.
HttpJson joined(const Person& who, const std::string& name) {
    return {{"type", "participant_joined"}, {"payload", {{"user_id", who.id}, {"display_name", name}}}};
}
// Any other message, with an empty object payload unless one is given, so
// typed("control_released") expects {"payload":{}}.
HttpJson typed(const std::string& type, HttpJson payload = HttpJson::object()) {
    return {{"type", type}, {"payload", std::move(payload)}};
}

// Reads the newcomer's welcome: the people present, then the session state.
struct Welcome {
    // Every participant_joined read before session_started, in the order received; snapshot and
    // sync are the two messages that follow it.
    std::vector<HttpJson> joined;
    HttpJson snapshot;
    HttpJson sync;
};
// Consumes messages up to and including session_started, which is discarded, then takes exactly
// two more as the transport snapshot and the state sync. Any other type before session_started
// fails the expectation and returns what was gathered, with snapshot and sync left null, so later
// checks fail rather than the loop reading on.
Welcome welcome(WebSocketClient& client) {
    Welcome out;
    for (HttpJson message = client.next_json(); message.value("type", "") != "session_started";
         message = client.next_json()) {
        EXPECT_EQ(message.value("type", ""), "participant_joined") << message;
        if (message.value("type", "") != "participant_joined") return out;
        out.joined.push_back(message);
    }
    out.snapshot = client.next_json();
    out.sync = client.next_json();
    return out;
}

// A project with an owner and a member, both signed in.
struct Room {
    // Members are built in declaration order: the server runs before http takes its url, both
    // people exist before the project, and the constructor body's join runs last with all of them
    // ready. Reordering these fields would use one before it exists.
    ServerProcess server;
    HttpClient http{server.url()};
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    std::string project = create_project(http, ada);
    Room() { join(http, project, ada, bo); }

    // Drains the welcome so the returned client's next message is whatever happens in the room
    // afterwards.
    std::unique_ptr<WebSocketClient> connect(const Person& who) {
        auto client = opened_client(server.url(), session_path(project, who.token));
        welcome(*client);
        return client;
    }
};

TEST(Sessions, RefusesBeforeUpgradingWithoutATokenOrMembership) {
    Room room;
    Person outsider = sign_up(room.http, "out@example.org", "Otto");
    const RefusalCase cases[] = {
        {"no token", fmt::format("/ws/sessions/{}", room.project), 401, "Not signed in"},
        {"unknown token", session_path(room.project, "not-a-token"), 401, "Session expired: sign in again"},
        {"outsider", session_path(room.project, outsider.token), 403, "Not a member of this project"},
        {"unknown project", session_path("5b1f4c52-8d7e-4a43-9a55-3b5c3f1a0e11", room.ada.token), 404, "Project not found"},
    };
    expect_refusals(room.server.url(), cases);
    // With a valid token and membership, a plain GET still gets 426 because it asks for no
    // upgrade; the same path with an upgrade gets 101 for Bo.
    auto plain = room.http.get(session_path(room.project, room.ada.token));
    EXPECT_EQ(plain.status, 426);
    EXPECT_EQ(plain.body, "Expected a WebSocket upgrade");
    EXPECT_EQ(ask_to_upgrade(room.server.url(), session_path(room.project, room.bo.token)).status, 101);
}

TEST(Sessions, NewcomersHearTheRoomAndEachUserCountsOnce) {
    Room room;
    WebSocketClient ada(room.server.url(), session_path(room.project, room.ada.token));
    Welcome first = welcome(ada);
    // Alone, Ada hears only herself, a stopped transport at frame 0 and no controller.
    EXPECT_EQ(first.joined, std::vector<HttpJson>{joined(room.ada, "Ada")});
    EXPECT_EQ(first.snapshot, typed("transport_snapshot", {{"playing", false}, {"position_frame", 0}}));
    EXPECT_EQ(first.sync, typed("state_sync", {{"controller_id", nullptr},
                                               {"participant_ids", {room.ada.id}},
                                               {"is_playing", false},
                                               {"position_frame", 0}}));
    WebSocketClient bo(room.server.url(), session_path(room.project, room.bo.token));
    Welcome second = welcome(bo);
    // The newcomer hears everyone present in joining order, himself last.
    EXPECT_EQ(second.joined, (std::vector<HttpJson>{joined(room.ada, "Ada"), joined(room.bo, "Bo")}));
    EXPECT_EQ(second.sync["payload"]["participant_ids"], (HttpJson{room.ada.id, room.bo.id}));
    // Ada, already present, is told of Bo's arrival as one message.
    EXPECT_EQ(ada.next_json(), joined(room.bo, "Bo"));

    // The room keeps the transport it was last told about.
    for (const HttpJson& move : {setting({{"type", "play"}, {"position_frames", 48000}}, "1-1"),
                                 setting({{"type", "set_position"}, {"frame", 1}}, "1-2"),
                                 setting({{"type", "stop"}, {"position_frames", 96000}}, "1-3")}) {
        // Each setting reaches Bo verbatim; the last, a stop at 96000, is what the next newcomer's
        // snapshot must show.
        ada.send(move);
        EXPECT_EQ(bo.next_json(), move);
    }
    // Bo's second connection is no new participant, and closing one of two is no leaving.
    WebSocketClient bo_again(room.server.url(), session_path(room.project, room.bo.token));
    Welcome third = welcome(bo_again);
    EXPECT_EQ(third.joined, second.joined);
    // The stop left the transport stopped at its position_frames of 96000, overriding the earlier
    // play and set_position.
    EXPECT_EQ(third.snapshot, typed("transport_snapshot", {{"playing", false}, {"position_frame", 96000}}));
    EXPECT_EQ(third.sync["payload"]["participant_ids"], (HttpJson{room.ada.id, room.bo.id}));
    bo.close();
    // The fence: had closing one of Bo's two connections sent participant_left, Ada would read it
    // before this mix message.
    const HttpJson fence = mix("t1", {{"type", "mute"}, {"muted", true}}, "2-1");
    bo_again.send(fence);
    EXPECT_EQ(ada.next_json(), fence);
    bo_again.close();
    // Closing Bo's last connection is his leaving.
    EXPECT_EQ(ada.next_json(), typed("participant_left", {{"user_id", room.bo.id}}));
    WebSocketClient ada_again(room.server.url(), session_path(room.project, room.ada.token));
    // Ada's second connection lists only Ada: Bo has left and Ada counts once.
    EXPECT_EQ(welcome(ada_again).joined, std::vector<HttpJson>{joined(room.ada, "Ada")});
    ada_again.send(fence);
    // Ada's first connection hears the fence next, so Bo's leaving was announced once and Ada's
    // second connection announced no new participant.
    EXPECT_EQ(ada.next_json(), fence) << "a second participant_left came first";
}

TEST(Sessions, RelaysClientMessagesUnchangedToOthersOnly) {
    Room room;
    auto ada = room.connect(room.ada);
    auto bo = room.connect(room.bo);
    // Drains Bo's arrival so the next thing Ada reads is the fence.
    EXPECT_EQ(ada->next_type(), "participant_joined");
    const std::string texts[] = {
        R"({"type":"mix_state","payload":{"track_id":"t1","action":{"type":"volume","volume":0.5},"nonce":"9-1","extra":[1,2]}})",
        R"({"payload":{"nonce":"9-2","setting":{"type":"loop","enabled":true,"start_frame":0,"end_frame":9600}},"type":"session_setting"})",
    };
    // Bo must get the exact bytes, including the unknown "extra" field and, in the second text,
    // "type" placed last, so the server relays text as sent rather than rebuilding it.
    for (const std::string& text : texts) {
        ada->send_text(text);
        EXPECT_EQ(bo->next().data, text);
    }
    const HttpJson fence = mix("t2", {{"type", "solo"}, {"solo", true}}, "3-1");
    bo->send(fence);
    // Had the sender been echoed, Ada would have read her own two texts before Bo's fence.
    EXPECT_EQ(ada->next_json(), fence) << "the sender heard its own message";
}

TEST(Sessions, DropsWhatClientsMayNotSendAndKeepsTheConnection) {
    Room room;
    auto ada = room.connect(room.ada);
    auto bo = room.connect(room.bo);
    // Each is dropped: not JSON, not an object, a type the server itself sends, a mix_state
    // without action, a setting without nonce, a setting that is not an object, and one whose
    // nonce alone is 17 KiB.
    const std::string dropped[] = {
        "not json",
        "[1,2]",
        R"({"type":"participant_joined","payload":{"user_id":"x","display_name":"Mallory","nonce":"1"}})",
        R"({"type":"tracks_changed","payload":{"nonce":"1"}})",
        R"({"type":"mix_state","payload":{"track_id":"t1","nonce":"1"}})",
        R"({"type":"session_setting","payload":{"setting":{"type":"play"}}})",
        R"({"type":"session_setting","payload":{"setting":"play","nonce":"1"}})",
        R"({"type":"mix_state","payload":{"track_id":"t1","action":{"type":"mute"},"nonce":")" +
            std::string(17 * 1024, 'n') + "\"}}",
    };
    EXPECT_EQ(ada->next_type(), "participant_joined");
    for (const std::string& text : dropped) ada->send_text(text);
    ada->send_binary(packet(100));  // Ada does not record
    const HttpJson kept = mix("t1", {{"type", "mute"}, {"muted", true}}, "4-1");
    ada->send(kept);
    // Bo's first message is the kept one, so none of the dropped texts nor the packet reached him.
    EXPECT_EQ(bo->next_json(), kept);
    bo->send(kept);
    // Ada can still hear after sending them all, so her connection stayed open, and no error came
    // to her before Bo's message.
    EXPECT_EQ(ada->next_json(), kept);
}

TEST(Sessions, OnlyTheRecorderStreamsAndOneRecordsAtATime) {
    Room room;
    auto ada = room.connect(room.ada);
    auto bo = room.connect(room.bo);
    EXPECT_EQ(ada->next_type(), "participant_joined");

    // The start is relayed as sent, then both hear who controls; Ada herself hears only the
    // control change.
    const HttpJson start = setting({{"type", "start_recording"}, {"track_id", "t1"}, {"start_frame", 4800}}, "5-1");
    ada->send(start);
    EXPECT_EQ(bo->next_json(), start);
    const HttpJson ada_controls = typed("control_changed", {{"controller_id", room.ada.id}});
    EXPECT_EQ(bo->next_json(), ada_controls);
    EXPECT_EQ(ada->next_json(), ada_controls);

    // Of these sizes Bo must get only the 5 and 4004 byte packets, in order; the 3, 4 and 4005
    // byte ones must not reach him.
    for (size_t size : {size_t{3}, size_t{4}, size_t{4005}, size_t{5}, size_t{4004}}) ada->send_binary(packet(size));
    for (size_t size : {size_t{5}, size_t{4004}}) {
        auto frame = bo->next();
        EXPECT_TRUE(frame.binary);
        EXPECT_EQ(frame.data, packet(size));
    }

    // Bo neither streams nor takes over while Ada records.
    bo->send_binary(packet(50));
    // Bo's refused settings come back to him as errors and are not relayed.
    bo->send(setting({{"type", "start_recording"}, {"track_id", "t2"}, {"start_frame", 0}}, "6-1"));
    EXPECT_EQ(bo->next_json(), typed("error", {{"message", "Another participant is recording"}}));
    bo->send(setting({{"type", "stop_recording"}}, "6-3"));
    EXPECT_EQ(bo->next_json(),
              typed("error", {{"message", "Only the recording participant or the project owner can stop the recording"}}));
    ada->send_binary(packet(20, 7));
    auto frame = bo->next();
    EXPECT_TRUE(frame.binary);
    EXPECT_EQ(frame.data, packet(20, 7));
    // Ada hears Bo's fence next, so neither his packet nor his refused settings reached her.
    const HttpJson fence = mix("t1", {{"type", "pan"}, {"pan", -0.5}}, "6-2");
    bo->send(fence);
    EXPECT_EQ(ada->next_json(), fence);

    // A stop releases control for both, after the stop itself is relayed to Bo.
    const HttpJson stop = setting({{"type", "stop_recording"}}, "5-2");
    ada->send(stop);
    EXPECT_EQ(bo->next_json(), stop);
    EXPECT_EQ(bo->next_json(), typed("control_released"));
    EXPECT_EQ(ada->next_json(), typed("control_released"));

    // Once free, Bo records; the owner may end his recording, and his leaving ends it too.
    const HttpJson bo_controls = typed("control_changed", {{"controller_id", room.bo.id}});
    bo->send(start);
    EXPECT_EQ(ada->next_json(), start);
    EXPECT_EQ(ada->next_json(), bo_controls);
    EXPECT_EQ(bo->next_json(), bo_controls);
    // Ada, the owner, may stop Bo's recording though she is not the one recording.
    ada->send(stop);
    EXPECT_EQ(bo->next_json(), stop);
    EXPECT_EQ(bo->next_json(), typed("control_released"));
    EXPECT_EQ(ada->next_json(), typed("control_released"));
    bo->send(start);
    EXPECT_EQ(ada->next_json(), start);
    EXPECT_EQ(ada->next_json(), bo_controls);
    bo->close();
    // Bo leaving while recording releases control before his participant_left arrives.
    EXPECT_EQ(ada->next_json(), typed("control_released"));
    EXPECT_EQ(ada->next_json(), typed("participant_left", {{"user_id", room.bo.id}}));

    // A newcomer hears the room's controller and running transport.
    auto bo_back = room.connect(room.bo);
    EXPECT_EQ(ada->next_json(), joined(room.bo, "Bo"));
    ada->send(start);
    EXPECT_EQ(bo_back->next_json(), start);
    EXPECT_EQ(bo_back->next_json(), ada_controls);
    WebSocketClient late(room.server.url(), session_path(room.project, room.bo.token));
    Welcome heard = welcome(late);
    // Ada's start at frame 4800 left the transport playing from there with Ada in control; late is
    // Bo's second connection, so the ids still list two.
    EXPECT_EQ(heard.snapshot, typed("transport_snapshot", {{"playing", true}, {"position_frame", 4800}}));
    EXPECT_EQ(heard.sync, typed("state_sync", {{"controller_id", room.ada.id},
                                               {"participant_ids", {room.ada.id, room.bo.id}},
                                               {"is_playing", true},
                                               {"position_frame", 4800}}));
}

TEST(Sessions, RoutesTellTheRoomAboutTracksTakesAndRemovedMembers) {
    Room room;
    auto ada = room.connect(room.ada);
    auto bo = room.connect(room.bo);
    EXPECT_EQ(ada->next_type(), "participant_joined");

    std::string track = add_track(room.server, room.project, room.ada);
    // The track's creator hears tracks_changed too, unlike messages relayed from clients.
    EXPECT_EQ(ada->next_json(), typed("tracks_changed"));
    EXPECT_EQ(bo->next_json(), typed("tracks_changed"));

    std::string take = new_uuid();
    // Bo registers a one-second take, uploads the Opus file to the url the reply gives, then marks
    // it proxy_ready; the status change is the next message both hear.
    auto registered = room.http.post(
        takes_path(room.project, track),
        {{"take_id", take}, {"sample_rate", 48000}, {"duration_ms", 1000}, {"start_frame", 0}}, room.bo.token);
    ASSERT_EQ(registered.status, 200) << registered.body;
    ASSERT_EQ(put_object(room.http, registered.json()["opus_upload_url"].get<std::string>(), "audio/ogg", audio_files().opus).status, 200);
    auto patched = room.http.patch(fmt::format("/takes/{}/status", take), {{"status", "proxy_ready"}}, room.bo.token);
    ASSERT_EQ(patched.status, 204) << patched.body;
    const HttpJson status =
        typed("take_upload_status_changed", {{"take_id", take}, {"track_id", track}, {"status", "proxy_ready"}});
    EXPECT_EQ(ada->next_json(), status);
    EXPECT_EQ(bo->next_json(), status);

    // Removal through the route ends Bo's session with session_ended and close code 4403, tells
    // Ada he left, and later upgrades get 403 at the door.
    auto removed = room.http.del(fmt::format("/projects/{}/members/{}", room.project, room.bo.id), room.ada.token);
    ASSERT_EQ(removed.status, 204) << removed.body;
    EXPECT_EQ(bo->next_json(), typed("session_ended"));
    EXPECT_EQ(bo->closed_with(), 4403);
    EXPECT_EQ(ada->next_json(), typed("participant_left", {{"user_id", room.bo.id}}));
    EXPECT_EQ(ask_to_upgrade(room.server.url(), session_path(room.project, room.bo.token)).status, 403);
}

// Its server exposes session stats and stop, which the tests below use; connect leaves the welcome
// unread, so callers read it themselves.
struct InProcessRoom : Trio<InProcessHost> {
    using Trio::Trio;
    std::unique_ptr<WebSocketClient> connect(const Person& who, int receive_buffer = 0) {
        return opened_client(server->listen_url(), session_path(project, who.token), receive_buffer);
    }
};

TEST(Sessions, ASlowReaderLosesOldAudioWhileOthersGetEveryPacket) {
    InProcessRoom room;
    auto& stats = room.server->sessions().stats();
    // Cy connects first with a 4096-byte receive buffer and is never read; the shared check then
    // expects only this reader to lose audio, with packets passed through unchanged.
    auto slow = room.connect(room.cy, 4096);  // never read again
    auto ada = room.connect(room.ada);
    welcome(*ada);
    auto bo = room.connect(room.bo);
    welcome(*bo);
    // Ada must be recording before her packets are relayed; Bo's two reads confirm the start and
    // the control change.
    ada->send(setting({{"type", "start_recording"}, {"track_id", "t1"}, {"start_frame", 0}}, "1-1"));
    EXPECT_EQ(bo->next_type(), "session_setting");
    EXPECT_EQ(bo->next_type(), "control_changed");

    expect_only_the_stopped_reader_loses_audio(
        stats, *ada, *bo, [](const std::string& packet) { return packet; }, "packets");
}

TEST(Sessions, StoppingTheServerEndsEverySession) {
    InProcessRoom room;
    auto ada = room.connect(room.ada);
    welcome(*ada);
    auto bo = room.connect(room.bo);
    welcome(*bo);
    EXPECT_EQ(ada->next_type(), "participant_joined");
    // The clients read while the server stops, as real ones would.
    std::thread stopping([&] { room.server->stop(std::chrono::milliseconds(0)); });
    for (auto* client : {ada.get(), bo.get()}) {
        EXPECT_EQ(client->next_json(), typed("session_ended"));
        EXPECT_EQ(client->closed_with(), 1001);
    }
    stopping.join();
}

TEST(Sessions, AClientSilentThroughTwoPingsIsDroppedWhileOneAnsweringStays) {
    using namespace std::chrono_literals;
    // The room gets a 100 ms period; the one second slept below is counted as ten pings.
    InProcessRoom room(100ms);
    auto& stats = room.server->sessions().stats();
    auto silent = room.connect(room.bo);  // never reads, so never answers a ping
    auto ada = room.connect(room.ada);
    welcome(*ada);
    // Ada's reads answer the pings while she waits. Bo's joining may reach the room only after
    // Ada's welcome, and then she hears of it before his leaving.
    auto next = ada->next_json();
    if (next == joined(room.bo, "Bo")) next = ada->next_json();
    EXPECT_EQ(next, typed("participant_left", {{"user_id", room.bo.id}}));
    // Exactly one connection, Bo's, was closed for silence.
    EXPECT_EQ(stats.silent_closed, 1u);

    // After a second in which Ada only reads, Cy's arrival still reaches her and the silent count
    // stays at one, so answering pings kept her connected.
    std::thread late([&] {
        std::this_thread::sleep_for(1s);  // ten pings' worth for Ada
        auto cy = room.connect(room.cy);
        welcome(*cy);
    });
    EXPECT_EQ(ada->next_json(), joined(room.cy, "Cy"));
    late.join();
    EXPECT_EQ(stats.silent_closed, 1u);
}

// A connection as the hub sees it, recording what it was sent.
struct RecordingPeer final : server::live::SessionPeer {
    // Keeps each text's contents, ignores audio and records the close code; closed_with stays 0 if
    // the hub never closed the peer.
    void send_text(server::live::Shared text) override { texts.push_back(*text); }
    void send_audio(server::live::Shared) override {}
    void close(uint16_t code) override { closed_with = code; }
    std::vector<std::string> texts;
    uint16_t closed_with = 0;
};

// Works for any hub with removals(), member_removed, join and leave; instantiated below for
// SessionHub and TalkbackHub.
template <class Hub>
void expect_a_removal_during_the_upgrade_turns_the_connection_away() {
    Hub hub;
    server::live::Seat seat{.project_id = "p1", .user_id = "bo", .display_name = "Bo"};
    seat.removal_mark = hub.removals().mark();  // Bo's door checked the membership here...
    hub.member_removed("p1", "bo");            // ...and Bo was removed before the socket arrived
    hub.member_removed("p2", "cy");
    auto late = std::make_shared<RecordingPeer>();
    // Joining with a mark older than Bo's removal from p1 must close the peer with close_removed.
    hub.join(late, seat);
    EXPECT_EQ(late->closed_with, server::live::close_removed);

    // Another project's removal, or one before the door's check, turns no one away.
    for (auto [project, mark] : {std::pair{"p2", seat.removal_mark}, std::pair{"p1", hub.removals().mark()}}) {
        server::live::Seat other{.project_id = project, .user_id = "bo", .display_name = "Bo", .removal_mark = mark};
        auto peer = std::make_shared<RecordingPeer>();
        hub.join(peer, other);
        EXPECT_EQ(peer->closed_with, 0) << project;
        EXPECT_FALSE(peer->texts.empty()) << project;
        hub.leave(*peer);
    }
}

TEST(LiveHubs, AMemberRemovedBetweenTheDoorAndTheRoomIsTurnedAway) {
    expect_a_removal_during_the_upgrade_turns_the_connection_away<server::live::SessionHub>();
    expect_a_removal_during_the_upgrade_turns_the_connection_away<server::live::TalkbackHub>();
}

// Going by the results, Outbox(2, 3) holds at most two texts and three audio packets. A text over
// the limit is refused, so t3 answers false. Audio over the limit drops the oldest: a4 answers
// true and pushes a1 out, leaving a2 to a4 queued. pop yields items in push order across both
// kinds and ends when the outbox is empty.
TEST(SessionOutbox, BoundsAudioByAgeAndTextByRefusal) {
    server::live::Outbox outbox(2, 3);
    auto bytes = [](std::string text) { return std::make_shared<const std::string>(std::move(text)); };
    EXPECT_TRUE(outbox.push_text(bytes("t1")));
    for (std::string packet : {"a1", "a2", "a3"}) EXPECT_FALSE(outbox.push_audio(bytes(packet)));
    EXPECT_TRUE(outbox.push_audio(bytes("a4")));
    EXPECT_TRUE(outbox.push_text(bytes("t2")));
    EXPECT_FALSE(outbox.push_text(bytes("t3")));
    EXPECT_EQ(outbox.audio_queued(), 3u);
    std::vector<std::string> order;
    while (auto item = outbox.pop()) order.push_back((item->binary ? "audio " : "text ") + *item->bytes);
    EXPECT_EQ(order, (std::vector<std::string>{"text t1", "audio a2", "audio a3", "audio a4", "text t2"}));
}

}  // namespace
}  // namespace vorlane::test
