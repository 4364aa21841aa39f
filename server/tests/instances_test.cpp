// Two servers on one PostgreSQL database and one objects folder, as a load balancer would put
// them: what one does, the other serves, and pushes raised on either reach a session room
// held by the other.
#include "server/tests/server_fixtures.hpp"
#include "server/tests/websocket_client.hpp"
#include "support/test_database.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vorlane::test {
namespace {

HttpJson typed(const std::string& type, HttpJson payload = HttpJson::object()) {
    return {{"type", type}, {"payload", std::move(payload)}};
}

// Server A starts first; B gets A's database, A's secret (addresses and talkback tokens one
// signs, the other accepts) and the same objects folder.
struct TwoServers {
    TempDir scratch;
    std::filesystem::path objects = scratch / "objects";
    ServerProcess a{{.args = {"--objects", objects.string()}, .env = {}, .data_dir = scratch / "a"}};
    ServerProcess b = second();

    ServerProcess second() {
        std::filesystem::create_directories(scratch / "b");
        std::filesystem::copy_file(a.data_dir() / "secret", scratch / "b" / "secret");
        return ServerProcess({.args = {"--database", database_uri(a.data_dir()), "--objects", objects.string()},
                              .env = {},
                              .data_dir = scratch / "b"});
    }
};

TEST(Instances, WhatOneServerStoresTheOtherServes) {
    if (!on_postgresql()) GTEST_SKIP() << "several servers share a PostgreSQL database; this run is on SQLite";
    TwoServers servers;
    HttpClient a(servers.a.url());
    HttpClient b(servers.b.url());

    // An account made on A signs in on B, and B knows the user by that sign-in.
    Person ada = sign_up(a, "ada@example.org", "Ada");
    std::string token = b.sign_in("ada@example.org", "correct horse battery");
    auto user = b.get("/auth/user", token);
    ASSERT_EQ(user.status, 200) << user.body;
    EXPECT_EQ(user.json().value("id", ""), ada.id);

    // A take registered and uploaded through A is listed and downloaded through B.
    std::string project = make_project(servers.a, ada);
    std::string track = add_track(servers.a, project, ada);
    std::string take = new_uuid();
    auto registered = a.post(takes_path(project, track),
                             {{"take_id", take}, {"sample_rate", 48000}, {"duration_ms", 1000}, {"start_frame", 0}},
                             ada.token);
    ASSERT_EQ(registered.status, 200) << registered.body;
    for (auto [field, type, bytes] : {std::tuple{"opus_upload_url", "audio/ogg", audio_files().opus},
                                      std::tuple{"flac_upload_url", "audio/flac", audio_files().flac}}) {
        auto put = put_object(a, registered.json()[field].get<std::string>(), type, bytes);
        ASSERT_EQ(put.status, 200) << field << ": " << put.body;
    }
    auto ready = a.patch(fmt::format("/takes/{}/status", take), {{"status", "ready"}}, ada.token);
    ASSERT_EQ(ready.status, 204) << ready.body;

    auto listed = b.get(takes_path(project, track), token);
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.json().size(), 1u) << listed.body;
    EXPECT_EQ(listed.json()[0].value("id", ""), take);
    EXPECT_EQ(listed.json()[0].value("upload_status", ""), "ready");
    for (auto [format, bytes] : {std::pair{"opus", audio_files().opus}, std::pair{"flac", audio_files().flac}}) {
        auto address = b.get(fmt::format("/takes/{}/download-url?format={}", take, format), token);
        ASSERT_EQ(address.status, 200) << address.body;
        std::string url = address.json()["download_url"].get<std::string>();
        EXPECT_TRUE(url.starts_with(servers.b.url())) << url;
        auto downloaded = b.send("GET", url, "", {});
        ASSERT_EQ(downloaded.status, 200) << format;
        EXPECT_EQ(downloaded.body, bytes) << format;
    }
}

TEST(Instances, ChangesMadeThroughOneServerReachARoomOnTheOther) {
    if (!on_postgresql()) GTEST_SKIP() << "several servers share a PostgreSQL database; this run is on SQLite";
    TwoServers servers;
    HttpClient a(servers.a.url());
    HttpClient b(servers.b.url());
    Person ada = sign_up(a, "ada@example.org", "Ada");
    Person bo = sign_up(a, "bo@example.org", "Bo");
    std::string project = make_project(servers.a, ada);
    add_member(servers.a, project, ada, bo);

    // Both sit in the project's room, which lives on A, past their welcome.
    auto enter = [&](const Person& who) {
        auto client = opened_client(servers.a.url(), fmt::format("/ws/sessions/{}?token={}", project, who.token));
        for (std::string type = client->next_type(); type != "state_sync"; type = client->next_type()) {
            EXPECT_NE(type, "(none)") << "the welcome ended early";
            if (type == "(none)") break;
        }
        return client;
    };
    auto ada_in_room = enter(ada);
    auto bo_in_room = enter(bo);
    EXPECT_EQ(ada_in_room->next_json(), typed("participant_joined", {{"user_id", bo.id}, {"display_name", "Bo"}}));

    std::string track = add_track(servers.b, project, ada);
    EXPECT_EQ(ada_in_room->next_json(), typed("tracks_changed"));
    EXPECT_EQ(bo_in_room->next_json(), typed("tracks_changed"));

    std::string take = new_uuid();
    auto registered = b.post(takes_path(project, track),
                             {{"take_id", take}, {"sample_rate", 48000}, {"duration_ms", 1000}, {"start_frame", 0}},
                             bo.token);
    ASSERT_EQ(registered.status, 200) << registered.body;
    ASSERT_EQ(put_object(b, registered.json()["opus_upload_url"].get<std::string>(), "audio/ogg", audio_files().opus).status,
              200);
    ASSERT_EQ(b.patch(fmt::format("/takes/{}/status", take), {{"status", "proxy_ready"}}, bo.token).status, 204);
    const HttpJson status =
        typed("take_upload_status_changed", {{"take_id", take}, {"track_id", track}, {"status", "proxy_ready"}});
    EXPECT_EQ(ada_in_room->next_json(), status);
    EXPECT_EQ(bo_in_room->next_json(), status);

    // A member removed through B is put out of the room on A.
    auto removed = b.del(fmt::format("/projects/{}/members/{}", project, bo.id), ada.token);
    ASSERT_EQ(removed.status, 204) << removed.body;
    EXPECT_EQ(bo_in_room->next_json(), typed("session_ended"));
    EXPECT_EQ(bo_in_room->closed_with(), 4403);
    EXPECT_EQ(ada_in_room->next_json(), typed("participant_left", {{"user_id", bo.id}}));
}

}  // namespace
}  // namespace vorlane::test
