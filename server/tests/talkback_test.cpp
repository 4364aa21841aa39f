// The talkback room: its credentials, the checks before the upgrade, and who hears whose voice.
// "Nothing arrived" is shown with a fence, as in the session suite: a later message from
// someone else must be the next one seen.
#include "server/auth/secret.hpp"
#include "server/config.hpp"
#include "server/live/live_connection.hpp"
#include "server/live/talkback_hub.hpp"
#include "server/live/talkback_token.hpp"
#include "server/project_server.hpp"
#include "server/tests/live_fixtures.hpp"
#include "server/tests/server_fixtures.hpp"
#include "server/tests/websocket_client.hpp"

#include <sodium.h>

#include <chrono>
#include <thread>

namespace vorlane::test {
namespace {

using server::live::TalkbackClaims;

// The server's answer from the token route. Both fields stay empty when the route did not answer
// 200, so a later upgrade attempt then carries an empty token.
struct Credentials {
    std::string url;
    std::string token;
};

// Asks the token route for this person's talkback credentials. It posts an empty JSON object with
// the person's session bearer token. A url or token missing from the reply becomes an empty
// string.
Credentials credentials(HttpClient& http, const std::string& project, const Person& who, const Headers& extra = {}) {
    Headers headers{{"Authorization", "Bearer " + who.token}, {"Content-Type", "application/json"}};
    // Extra headers go after the two defaults, which lets a test add a Host header to the request.
    headers.insert(headers.end(), extra.begin(), extra.end());
    auto reply = http.send("POST", fmt::format("/projects/{}/livekit-token", project), "{}", headers);
    EXPECT_EQ(reply.status, 200) << reply.body;
    // A refused request is already recorded as a failure, and returning here keeps the error body
    // from being read as credentials.
    if (reply.status != 200) return {};
    Credentials out{.url = reply.json().value("url", ""), .token = reply.json().value("token", "")};
    remember_secret(out.token);
    return out;
}

// The key the server signs with, from its data folder, as the server itself derives it.
server::live::TalkbackKey key_of(const std::filesystem::path& data_dir) {
    // This is the same secret file and derivation as the server's, so tokens the server minted
    // verify here and tokens minted here verify on the server.
    auto secret = server::load_or_create_secret(server::secret_file(data_dir));
    EXPECT_TRUE(secret) << (secret ? "" : secret.error());
    // If the secret cannot be loaded, the test is marked failed and a default-constructed key is
    // returned rather than dereferencing the missing value.
    return secret ? server::live::talkback_key(*secret) : server::live::TalkbackKey{};
}

// Gives seconds since the Unix epoch, the unit the tests compare the token's iat and exp claims
// against.
int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The token travels in the query string, which is why the refusal test checks that the server log
// never shows this path with a "?".
std::string talkback_path(const std::string& project, const std::string& token) {
    return fmt::format("/ws/talkback/{}?token={}", project, token);
}

// One part of a JWT, decoded without the server's code.
HttpJson jwt_part(const std::string& token, int index) {
    // Each pass moves `begin` just past the next dot. For "aa.bb.cc" with index 1, begin becomes 3
    // and the part is "bb". For the last part, find returns npos, so substr runs to the end of the
    // token.
    size_t begin = 0;
    for (int i = 0; i < index; ++i) begin = token.find('.', begin) + 1;
    std::string part = token.substr(begin, token.find('.', begin) - begin);
    // Decoded bytes are never longer than the base64 text, so the part's own size is enough room.
    // The buffer is cut to the decoded length afterwards.
    std::string bytes(part.size(), '\0');
    size_t length = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), part.data(), part.size(),
                                nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
              0);
    bytes.resize(length);
    // The third argument turns exceptions off, so a payload that is not JSON fails the comparison
    // that follows instead of throwing.
    return HttpJson::parse(bytes, nullptr, false);
}

// The presence message every connection in the room gets when a user arrives.
HttpJson joined(const Person& who, const std::string& name) {
    return {{"type", "talkback_joined"}, {"payload", {{"user_id", who.id}, {"display_name", name}}}};
}
HttpJson left(const Person& who) { return {{"type", "talkback_left"}, {"payload", {{"user_id", who.id}}}}; }

// What the others receive when `speaker` sends `frame`.
std::string tagged(const Person& speaker, const std::string& frame) {
    // A frame is prefixed with one byte holding the speaker id's length, then the id, then the
    // frame unchanged. For id "u7" the frame becomes "\x02" "u7" followed by the frame bytes.
    return std::string(1, static_cast<char>(speaker.id.size())) + speaker.id + frame;
}

// The next message must be binary and exactly the tagged frame. `what` names the expectation in
// failure output.
void expect_voice(WebSocketClient& client, const Person& speaker, const std::string& frame, const char* what = "") {
    auto got = client.next();
    EXPECT_TRUE(got.binary) << what << ": " << got.data;
    EXPECT_EQ(got.data, tagged(speaker, frame)) << what;
}

// Three members and one project, with the server in a separate process. The fields used below
// (server, http, project, ada, bo, cy) come from Trio.
struct Band : Trio<OutOfProcessHost> {
    // Connected, with the presence list read.
    std::unique_ptr<WebSocketClient> connect(const Person& who, size_t present) {
        auto client = opened_client(server.url(), talkback_path(project, credentials(http, project, who).token));
        // `present` is how many talkback_joined messages the new connection reads first. That is
        // one per user already in the room, plus its own when the user is new. For example, Cy
        // joining Ada and Bo reads three.
        for (size_t i = 0; i < present; ++i) EXPECT_EQ(client->next_json().value("type", ""), "talkback_joined");
        return client;
    }
};

// Callers without a valid session get 401. A signed-in non-member gets 404, the same answer as a
// project that does not exist.
TEST(Talkback, TokenRouteAnswersMembersOnly) {
    Band band;
    Person outsider = sign_up(band.http, "out@example.org", "Otto");
    struct Case {
        const char* what;
        std::string project;
        std::string token;
        int status;
    };
    const Case cases[] = {
        {"no bearer token", band.project, "", 401},
        {"unknown bearer token", band.project, "not-a-token", 401},
        {"outsider", band.project, outsider.token, 404},
        {"unknown project", "5b1f4c52-8d7e-4a43-9a55-3b5c3f1a0e11", band.ada.token, 404},
    };
    for (const Case& c : cases) {
        auto reply = band.http.post(fmt::format("/projects/{}/livekit-token", c.project), HttpJson::object(), c.token);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        // A refusal must not carry a token field in its body.
        EXPECT_FALSE(reply.body.contains("token\"")) << c.what;
    }
}

TEST(Talkback, TokenCarriesTheMembersClaimsSignedWithTheServersKey) {
    Band band;
    // `before` and `after` bracket the request, so the token's iat must fall between them.
    int64_t before = now_s();
    Credentials bo = credentials(band.http, band.project, band.bo);
    int64_t after = now_s();

    EXPECT_EQ(jwt_part(bo.token, 0), (HttpJson{{"alg", "HS256"}, {"typ", "JWT"}}));
    HttpJson claims = jwt_part(bo.token, 1);
    EXPECT_EQ(claims.value("sub", ""), band.bo.id);
    EXPECT_EQ(claims.value("name", ""), "Bo");
    EXPECT_EQ(claims.value("room", ""), band.project);
    int64_t iat = claims.value("iat", int64_t{0});
    EXPECT_GE(iat, before);
    EXPECT_LE(iat, after);
    // The token lives for exactly six hours after it is issued.
    EXPECT_EQ(claims.value("exp", int64_t{0}) - iat, 6 * 3600);

    auto key = key_of(band.server.data_dir());
    auto checked = server::live::check_talkback_token(bo.token, key, now_s());
    EXPECT_EQ(checked.verdict, server::live::TalkbackCheck::Verdict::ok);
    EXPECT_EQ(checked.claims.user_id, band.bo.id);
    // Any other key, or any change to the signed part, breaks the signature.
    server::live::TalkbackKey other = key;
    // Flipping one bit of the key's first byte is enough to make the signature fail.
    other[0] ^= 1;
    EXPECT_EQ(server::live::check_talkback_token(bo.token, other, now_s()).verdict,
              server::live::TalkbackCheck::Verdict::invalid);
    std::string altered = bo.token;
    // Two characters past the first dot lies inside the claims segment. The XOR either turns that
    // character into another base64 character, changing the claims, or into an undecodable one.
    // The token must be invalid either way.
    altered[altered.find('.') + 2] ^= 1;
    EXPECT_EQ(server::live::check_talkback_token(altered, key, now_s()).verdict,
              server::live::TalkbackCheck::Verdict::invalid);
}

TEST(Talkback, AddressFollowsThePublicAddressElseTheHostAsked) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Headers headers;
        std::string expected_base;  // "" : the address the test reached the server at
    };
    const Case cases[] = {
        {"no public address", {}, {}, ""},
        {"another host name", {}, {{"Host", "studio.lan:8080"}}, "ws://studio.lan:8080"},
        {"public https address", {"--public-url", "https://music.example.org/band/"}, {{"Host", "studio.lan:8080"}},
         "wss://music.example.org/band"},
        {"public http address", {"--public-url", "http://10.0.0.5:9000"}, {}, "ws://10.0.0.5:9000"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh server started with that case's arguments.
        ServerProcess server(ServerProcess::Options{.args = c.args, .env = {}, .data_dir = {}});
        HttpClient http(server.url());
        Person ada = sign_up(http, "ada@example.org", "Ada");
        std::string project = create_project(http, ada);
        std::string base = c.expected_base.empty() ? "ws://" + server.url().substr(std::strlen("http://")) : c.expected_base;
        // With a public address the Host header is ignored, https maps to wss, and a trailing
        // slash is dropped before the room path.
        EXPECT_EQ(credentials(http, project, ada, c.headers).url, base + "/ws/talkback/" + project) << c.what;
    }
}

TEST(Talkback, RefusesTheUpgradeUnlessTheTokenOpensThisRoomForAMember) {
    Band band;
    Person outsider = sign_up(band.http, "out@example.org", "Otto");
    std::string other_project = create_project(band.http, band.bo, "Other Song");
    auto key = key_of(band.server.data_dir());
    // Signs claims directly with any key and any issue time. This builds tokens the server would
    // never hand out, with expiry at issue time plus the server's TTL.
    auto mint = [&](const Person& who, const std::string& room, int64_t issued_at, const server::live::TalkbackKey& k) {
        std::string token = server::live::sign_talkback_token(
            {.user_id = who.id, .display_name = "X", .room = room, .issued_at = issued_at,
             .expires_at = issued_at + server::live::talkback_token_ttl_s},
            k);
        remember_secret(token);
        return token;
    };
    server::live::TalkbackKey wrong_key = key;
    // Flipping the top bit of byte 31 makes a different key of the same size.
    wrong_key[31] ^= 0x80;
    std::string bo_token = credentials(band.http, band.project, band.bo).token;
    std::string forged = bo_token;  // Bo's token claiming Ada's identity, signature unchanged
    {
        HttpJson claims = jwt_part(bo_token, 1);
        claims["sub"] = band.ada.id;
        std::string payload = claims.dump();
        // The encoded length includes a terminating NUL, which is why the last character is popped
        // before splicing.
        std::string encoded(sodium_base64_ENCODED_LEN(payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
        sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(payload.data()),
                          payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        encoded.pop_back();
        size_t first = bo_token.find('.');
        size_t second = bo_token.find('.', first + 1);
        // The header and the original signature (with its leading dot) are kept, and only the
        // claims between the two dots are replaced.
        forged = bo_token.substr(0, first + 1) + encoded + bo_token.substr(second);
    }
    const std::string unknown_project = "5b1f4c52-8d7e-4a43-9a55-3b5c3f1a0e11";

    // Token problems give 401, a valid token for a non-member gives 403, and a valid token for a
    // room whose project does not exist gives 404.
    const RefusalCase cases[] = {
        {"no token", fmt::format("/ws/talkback/{}", band.project), 401, "No talkback token"},
        {"not a JWT", talkback_path(band.project, "not-a-token"), 401, "Invalid talkback token"},
        {"session bearer token", talkback_path(band.project, band.bo.token), 401, "Invalid talkback token"},
        {"another key", talkback_path(band.project, mint(band.bo, band.project, now_s(), wrong_key)), 401,
         "Invalid talkback token"},
        {"claims changed", talkback_path(band.project, forged), 401, "Invalid talkback token"},
        {"another project's token", talkback_path(band.project, credentials(band.http, other_project, band.bo).token),
         401, "Talkback token is for another project"},
        {"expired", talkback_path(band.project, mint(band.bo, band.project, now_s() - 6 * 3600 - 1, key)), 401,
         "Talkback token expired: request new credentials"},
        {"expired and for another key", talkback_path(band.project, mint(band.bo, band.project, 1000, wrong_key)), 401,
         "Invalid talkback token"},
        {"non-member", talkback_path(band.project, mint(outsider, band.project, now_s(), key)), 403,
         "Not a member of this project"},
        {"unknown project", talkback_path(unknown_project, mint(band.bo, unknown_project, now_s(), key)), 404,
         "Project not found"},
    };
    // Each case is an upgrade attempt whose status and body must match the case.
    expect_refusals(band.server.url(), cases);
    auto plain = band.http.get(talkback_path(band.project, bo_token));
    // A plain GET without upgrade headers is answered 426 even though its token is good.
    EXPECT_EQ(plain.status, 426);
    // The same token with an upgrade request gets 101, so the refusals above came from each case's
    // token or project, not from Bo's credentials.
    EXPECT_EQ(ask_to_upgrade(band.server.url(), talkback_path(band.project, bo_token)).status, 101);
    // The token in the query string must not reach the server log.
    EXPECT_FALSE(band.server.log().contains("ws/talkback/" + band.project + "?"));
}

TEST(Talkback, PresenceListsTheRoomAndCountsEachUserOnce) {
    Band band;
    auto ada = band.connect(band.ada, 0);
    EXPECT_EQ(ada->next_json(), joined(band.ada, "Ada"));

    // A newcomer hears the room in join order and then its own arrival, while the members already
    // present hear only the newcomer.
    auto bo = band.connect(band.bo, 0);
    EXPECT_EQ(bo->next_json(), joined(band.ada, "Ada"));
    EXPECT_EQ(bo->next_json(), joined(band.bo, "Bo"));
    EXPECT_EQ(ada->next_json(), joined(band.bo, "Bo"));

    // Bo's second connection is no new arrival, and closing one of two is no leaving.
    auto bo_again = band.connect(band.bo, 2);
    // If Bo's second connection had announced him again, or closing his first had announced him
    // leaving, Ada's next message would not be Cy's arrival. That is the fence.
    bo->close();
    auto cy = band.connect(band.cy, 3);
    EXPECT_EQ(ada->next_json(), joined(band.cy, "Cy")) << "Bo arrived or left twice";
    EXPECT_EQ(bo_again->next_json(), joined(band.cy, "Cy"));
    // Only when Bo's last connection closes do the others hear that he left.
    bo_again->close();
    EXPECT_EQ(ada->next_json(), left(band.bo));
    EXPECT_EQ(cy->next_json(), left(band.bo));
}

TEST(Talkback, VoiceReachesEveryOtherMemberTaggedWithTheSpeakerAndNeverEchoes) {
    Band band;
    // Ada's second connection reads only Ada, because a repeat user brings no arrival message.
    auto ada = band.connect(band.ada, 1);
    auto ada_again = band.connect(band.ada, 1);
    auto bo = band.connect(band.bo, 2);
    auto cy = band.connect(band.cy, 3);
    // These reads drain every presence message, so the next message on each connection must be
    // voice.
    EXPECT_EQ(ada->next_json(), joined(band.bo, "Bo"));
    EXPECT_EQ(ada->next_json(), joined(band.cy, "Cy"));
    EXPECT_EQ(ada_again->next_json(), joined(band.bo, "Bo"));
    EXPECT_EQ(ada_again->next_json(), joined(band.cy, "Cy"));
    EXPECT_EQ(bo->next_json(), joined(band.cy, "Cy"));

    // Out-of-range frames and any text are dropped; the connection stays.
    ada->send_text(joined(band.cy, "Mallory").dump());
    ada->send_text(R"({"type":"talkback_left","payload":{"user_id":"x"}})");
    // The test expects frames of 5 to 4004 bytes to be relayed in order, and frames of 3, 4 and
    // 4005 bytes to be dropped without closing Ada's connection.
    for (size_t size : {size_t{3}, size_t{4}, size_t{4005}, size_t{5}, size_t{4004}, size_t{60}}) {
        ada->send_binary(packet(size, static_cast<uint32_t>(size)));
    }
    for (WebSocketClient* listener : {bo.get(), cy.get()}) {
        for (size_t size : {size_t{5}, size_t{4004}, size_t{60}}) {
            expect_voice(*listener, band.ada, packet(size, static_cast<uint32_t>(size)), "Ada to another member");
        }
    }
    bo->send_binary(packet(80, 9));
    expect_voice(*cy, band.bo, packet(80, 9), "Bo to Cy");
    // Bo's frame must be the first thing both of Ada's connections receive. This proves neither
    // got her own frames or her text.
    for (WebSocketClient* own : {ada.get(), ada_again.get()}) {
        expect_voice(*own, band.bo, packet(80, 9), "Ada heard herself, or text that was dropped");
    }
    cy->send_binary(packet(40, 3));
    // Bo's next message being Cy's frame shows his own frame was not echoed back to him.
    expect_voice(*bo, band.cy, packet(40, 3), "Bo heard himself");
}

TEST(Talkback, ARemovedMemberIsDisconnectedAndRefusedAfterwards) {
    Band band;
    auto ada = band.connect(band.ada, 1);
    std::string bo_token = credentials(band.http, band.project, band.bo).token;
    // Bo's token is kept so the same, still unexpired token can be tried again after his removal.
    WebSocketClient bo(band.server.url(), talkback_path(band.project, bo_token));
    ASSERT_TRUE(bo.opened());
    EXPECT_EQ(ada->next_json(), joined(band.bo, "Bo"));

    auto removed = band.http.del(fmt::format("/projects/{}/members/{}", band.project, band.bo.id), band.ada.token);
    ASSERT_EQ(removed.status, 204) << removed.body;
    // Bo's open connection is closed with code 4403 when he is removed from the project.
    EXPECT_EQ(bo.closed_with(), 4403);
    EXPECT_EQ(ada->next_json(), left(band.bo));
    // The token's signature and time are still good, so the refusal comes from the membership
    // check: 403 with that body.
    Refusal again = ask_to_upgrade(band.server.url(), talkback_path(band.project, bo_token));
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(again.body, "Not a member of this project");
}

// The server runs in this process, so tests can read its talkback stats and stop it directly.
// `receive_buffer` is passed through to opened_client.
struct InProcessBand : Trio<InProcessHost> {
    std::unique_ptr<WebSocketClient> connect(const Person& who, int receive_buffer = 0) {
        return opened_client(server->listen_url(), talkback_path(project, credentials(http, project, who).token),
                             receive_buffer);
    }
};

TEST(Talkback, ASlowListenerLosesOldVoiceWhileOthersGetEveryFrame) {
    InProcessBand band;
    auto& stats = band.server->talkback().stats();
    // Cy connects first with a 4096 receive buffer and is never read again.
    auto slow = band.connect(band.cy, 4096);  // never read again
    auto ada = band.connect(band.ada);
    auto bo = band.connect(band.bo);
    // Bo reads the three arrivals so that only voice follows on his connection.
    for (int present = 0; present < 3; ++present) EXPECT_EQ(bo->next_json().value("type", ""), "talkback_joined");

    // The lambda gives the shared helper the bytes a listener should receive for a frame Ada
    // sends.
    expect_only_the_stopped_reader_loses_audio(
        stats, *ada, *bo, [&](const std::string& frame) { return tagged(band.ada, frame); }, "frames");
}

TEST(Talkback, StoppingTheServerEndsEveryTalkbackConnection) {
    InProcessBand band;
    auto ada = band.connect(band.ada);
    auto bo = band.connect(band.bo);
    // Ada reads her own arrival and then Bo's, so both connections are fully in the room before
    // the stop.
    EXPECT_EQ(ada->next_json(), joined(band.ada, "Ada"));
    EXPECT_EQ(ada->next_json(), joined(band.bo, "Bo"));
    // Stopping runs on another thread while this one waits for both close codes. 1001 is the
    // WebSocket "going away" code.
    std::thread stopping([&] { band.server->stop(std::chrono::milliseconds(0)); });
    for (auto* client : {ada.get(), bo.get()}) EXPECT_EQ(client->closed_with(), 1001);
    stopping.join();
}

}  // namespace
}  // namespace vorlane::test
