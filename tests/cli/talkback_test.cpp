// Talkback between two sessions through the project server's room (talkback_path.hpp): a tone
// played into one's microphone (a device of its own, then the recording interface) is heard
// in the other's output, the room's comings and goings reach the interface as
// "talkback-state" events, and the room outlives a server restart.
#include "talkback_path.hpp"

#include "net/websocket_client.hpp"
#include "server/auth/secret.hpp"
#include "server/config.hpp"
#include "server/live/talkback_token.hpp"
#include "support/test_signals.hpp"

namespace vorlane {
namespace {

bool present(const Json& state, const std::string& user_id) {
    return std::ranges::any_of(state["participants"], [&](const Json& p) { return p["user_id"] == user_id; });
}
bool speaking(const Json& state, const std::string& user_id) {
    return std::ranges::any_of(state["participants"],
                               [&](const Json& p) { return p["user_id"] == user_id && p["speaking"] == true; });
}

TEST(Talkback, ATonePlayedIntoOneMicrophoneIsHeardByTheOtherThroughTheServer) {
    test::TalkbackPair room;
    ASSERT_TRUE(room.ready);
    auto& listener = *room.listener;
    auto& speaker = *room.speaker;
    const auto& ada = room.ada;
    const auto& bo = room.bo;
    const auto& cy = room.cy;
    auto capture = test::JackCapture::start({room.bo_outputs[0]}, 30);
    ASSERT_TRUE(capture) << capture.error();
    auto tone = test::JackTone::start(room.ada_inputs, 440.0, 0.3f);
    ASSERT_TRUE(tone) << tone.error();

    EXPECT_TRUE(listener.wait_for_state([&](const Json& s) { return present(s, ada.id) && present(s, bo.id); }));
    EXPECT_TRUE(listener.wait_for_state([&](const Json& s) { return speaking(s, ada.id); })) << "Bo sees Ada speak";
    EXPECT_TRUE(speaker.wait_for_state([&](const Json& s) {
        return std::ranges::any_of(s["participants"], [](const Json& p) { return p["local"] == true && p["speaking"] == true; });
    })) << "Ada sees herself speak";
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // Cy comes and goes through a room client of her own.
    {
        Json cy_room = room.credentials(cy);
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

    // Ada's talkback now comes from her recording interface: the first channel of her
    // engine's own input stream, which opens for it.
    ASSERT_FALSE(speaker.session.call("talkback_set_device", {{"deviceName", "the recording input"}}).contains("error"))
        << speaker.session.log();
    auto capture_again = test::JackCapture::start({room.bo_outputs[0]}, 10);
    ASSERT_TRUE(capture_again) << capture_again.error();
    auto second_tone = test::JackTone::start(test::input_ports_of(room.ada_client), 660.0, 0.3f);
    ASSERT_TRUE(second_tone) << second_tone.error();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto heard_again = (*capture_again)->stop()[0];
    ASSERT_GT(heard_again.size(), 48000u);
    auto again = test::fit_sine(heard_again, 1, 0, heard_again.size() - 24000, heard_again.size(), 660.0, 48000);
    EXPECT_NEAR(again.amplitudes[0], 0.3, 0.1) << "the tone through Ada's recording input";
    second_tone->reset();

    // Refusals: a token past its time, and one of a member removed since it was made.
    auto secret = server::load_or_create_secret(server::secret_file(room.server->data_dir()));
    ASSERT_TRUE(secret);
    const int64_t long_ago = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count() - 7 * 3600;
    std::string expired = server::live::sign_talkback_token(
        {.user_id = ada.id, .display_name = "Ada", .room = room.project, .issued_at = long_ago,
         .expires_at = long_ago + server::live::talkback_token_ttl_s},
        server::live::talkback_key(*secret));
    test::remember_secret(expired);
    Json stale = room.credentials(ada);
    stale["token"] = expired;
    speaker.forget_states();
    EXPECT_EQ(speaker.session.call("talkback_connect", stale)["error"], "token-expired");
    EXPECT_TRUE(speaker.wait_for_state([](const Json& s) { return s["status"] == "token-expired"; }));

    Json removed = room.credentials(cy);
    ASSERT_EQ(room.http->del(fmt::format("/projects/{}/members/{}", room.project, cy.id), ada.token).status, 204);
    EXPECT_EQ(speaker.session.call("talkback_connect", removed)["error"],
              "talkback refused: 403 Not a member of this project");
    EXPECT_FALSE(listener.session.call("talkback_disconnect").contains("error"));
}

// How loud a 440 Hz tone is over the last half second Bo's output held.
double tone_heard(std::vector<float> heard) {
    if (heard.size() < 24000) return 0.0;
    return test::fit_sine(heard, 1, 0, heard.size() - 24000, heard.size(), 440.0, 48000).amplitudes[0];
}

TEST(Talkback, TheRoomComesBackByItselfAfterTheServerRestarts) {
    test::TalkbackPair room;
    ASSERT_TRUE(room.ready);
    auto& listener = *room.listener;
    auto& speaker = *room.speaker;
    auto tone = test::JackTone::start(room.ada_inputs, 440.0, 0.3f);
    ASSERT_TRUE(tone) << tone.error();
    EXPECT_TRUE(listener.wait_for_state([&](const Json& s) { return speaking(s, room.ada.id); }));

    // The server goes away: both rooms say they are reconnecting, then come back on their own
    // once it is up again, and the voice flows again.
    listener.forget_states();
    speaker.forget_states();
    ASSERT_EQ(room.server->stop(), 0);
    EXPECT_TRUE(listener.wait_for_state([](const Json& s) { return s["status"] == "reconnecting" && s["connected"] == false; }));
    EXPECT_TRUE(speaker.wait_for_state([](const Json& s) { return s["status"] == "reconnecting"; }));
    room.server->start();
    EXPECT_TRUE(listener.wait_for_state([&](const Json& s) {
        return s["status"] == "connected" && present(s, room.ada.id) && present(s, room.bo.id);
    })) << listener.session.log();
    EXPECT_TRUE(speaker.wait_for_state([](const Json& s) { return s["status"] == "connected"; }));
    {
        auto capture = test::JackCapture::start({room.bo_outputs[0]}, 10);
        ASSERT_TRUE(capture) << capture.error();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_NEAR(tone_heard((*capture)->stop()[0]), 0.3, 0.1) << "Ada heard again after the restart";
    }
    EXPECT_FALSE(listener.session.call("talkback_disconnect").contains("error"));
}

}  // namespace
}  // namespace vorlane
