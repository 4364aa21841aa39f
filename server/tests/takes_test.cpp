// Takes over HTTP: registration, upload status, lists, download addresses, the vault and notes.
#include "server/tests/server_fixtures.hpp"

#include <algorithm>
#include <cctype>

namespace vorlane::test {
namespace {

HttpJson registration(const std::string& take_id, uint32_t rate = 48000) {
    return HttpJson{{"take_id", take_id}, {"sample_rate", rate}, {"duration_ms", 1000}, {"start_frame", 4800}};
}

// A server with an owner, a collaborator, an outsider, and a project with one track.
struct Studio {
    ServerProcess server;
    HttpClient http{server.url()};
    Person owner = sign_up(http, "owner@example.org", "Olga");
    Person collaborator = sign_up(http, "collab@example.org", "Carl");
    Person outsider = sign_up(http, "out@example.org", "Otto");
    std::string project = make_project(server, owner);
    std::string track = add_track(server, project, owner);

    Studio() { add_member(server, project, owner, collaborator); }

    HttpJson register_take(const Person& who, const std::string& take_id, const std::string& on_track = {}) {
        auto reply = http.post(takes_path(project, on_track.empty() ? track : on_track), registration(take_id), who.token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json();
    }
    HttpReply set_status(const Person& who, const std::string& take_id, const std::string& status) {
        return http.patch(fmt::format("/takes/{}/status", take_id), {{"status", status}}, who.token);
    }
    HttpJson vault(const std::string& query = "") {
        auto reply = http.get(fmt::format("/projects/{}/vault{}", project, query), owner.token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json();
    }
    // Uploads a real proxy and master and marks the take ready.
    void upload_all(const Person& who, const HttpJson& urls) {
        ASSERT_EQ(put_object(http, urls["opus_upload_url"], "audio/ogg", audio_files().opus).status, 200);
        ASSERT_EQ(set_status(who, urls["take_id"], "proxy_ready").status, 204);
        ASSERT_EQ(put_object(http, urls["flac_upload_url"], "audio/flac", audio_files().flac).status, 200);
        ASSERT_EQ(set_status(who, urls["take_id"], "ready").status, 204);
    }
};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

TEST(Takes, RegistrationCreatesTheTakeWithTheNextCompPassOfItsTrack) {
    Studio studio;
    std::string second_track = add_track(studio.server, studio.project, studio.owner, "Drums");
    std::string first = new_uuid();
    auto urls = studio.register_take(studio.owner, upper(first));
    EXPECT_EQ(urls["take_id"], first);
    std::string key = fmt::format("/storage/takes/{}/{}", studio.project, first);
    EXPECT_TRUE(urls["opus_upload_url"].get<std::string>().starts_with(studio.server.url() + key + ".opus?"));
    EXPECT_TRUE(urls["flac_upload_url"].get<std::string>().starts_with(studio.server.url() + key + ".flac?"));

    std::string second = new_uuid();
    std::string other = new_uuid();
    studio.register_take(studio.collaborator, second);
    studio.register_take(studio.owner, other, second_track);

    auto list = studio.http.get(takes_path(studio.project, studio.track), studio.collaborator.token);
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json().size(), 2u);
    auto take = list.json()[0];
    EXPECT_EQ(take["id"], first);
    EXPECT_EQ(take["track_id"], studio.track);
    EXPECT_EQ(take["wav_key"], fmt::format("takes/{}/{}.flac", studio.project, first));
    EXPECT_TRUE(take["opus_key"].is_null());
    EXPECT_EQ(take["duration_ms"], 1000);
    EXPECT_EQ(take["sample_rate"], 48000);
    EXPECT_EQ(take["start_frame"], 4800);
    EXPECT_EQ(take["upload_status"], "registered");
    EXPECT_EQ(take["recorded_at"].get<std::string>().size(), 24u);

    std::map<std::string, int> passes;
    for (const auto& entry : studio.vault()) passes[entry["id"].get<std::string>()] = entry["comp_pass"].get<int>();
    EXPECT_EQ(passes, (std::map<std::string, int>{{first, 1}, {second, 2}, {other, 1}}));
}

TEST(Takes, ARepeatedRegistrationKeepsTheTakeAndAnswersFreshAddresses) {
    Studio studio;
    std::string id = new_uuid();
    auto urls = studio.register_take(studio.owner, id);
    ASSERT_EQ(put_object(studio.http, urls["opus_upload_url"], "audio/ogg", audio_files().opus).status, 200);
    ASSERT_EQ(studio.set_status(studio.owner, id, "proxy_ready").status, 204);

    // The master's phase names only the id and the rate.
    auto again = studio.http.post(takes_path(studio.project, studio.track), {{"take_id", id}, {"sample_rate", 48000}},
                                  studio.owner.token);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["take_id"], id);
    EXPECT_FALSE(again.json()["flac_upload_url"].get<std::string>().empty());
    auto take = studio.http.get(takes_path(studio.project, studio.track), studio.owner.token).json()[0];
    EXPECT_EQ(take["duration_ms"], 1000);
    EXPECT_EQ(take["start_frame"], 4800);
    EXPECT_EQ(take["upload_status"], "proxy_ready");
    EXPECT_EQ(studio.vault()[0]["comp_pass"], 1);
    EXPECT_EQ(query_text(studio.server.data_dir(), "SELECT COUNT(*) FROM takes"), "1");
}

TEST(Takes, RegistrationRefusals) {
    Studio studio;
    std::string taken = new_uuid();
    studio.register_take(studio.owner, taken);
    std::string other_project = make_project(studio.server, studio.outsider);
    std::string foreign_track = add_track(studio.server, other_project, studio.outsider);
    std::string second_track = add_track(studio.server, studio.project, studio.owner, "Keys");
    struct Case {
        const char* what;
        const Person* who;
        std::string track;
        HttpJson body;
        int status;
    };
    const Case cases[] = {
        {"same id by another user", &studio.collaborator, studio.track, registration(taken), 409},
        {"same id on another track", &studio.owner, second_track, registration(taken), 409},
        {"another sample rate", &studio.owner, studio.track, registration(new_uuid(), 44100), 400},
        {"no take id", &studio.owner, studio.track, {{"sample_rate", 48000}}, 400},
        {"take id not a UUID", &studio.owner, studio.track, registration("../../etc"), 400},
        {"no sample rate", &studio.owner, studio.track, {{"take_id", new_uuid()}}, 400},
        {"negative duration", &studio.owner, studio.track,
         {{"take_id", new_uuid()}, {"sample_rate", 48000}, {"duration_ms", -1}}, 400},
        {"negative start", &studio.owner, studio.track,
         {{"take_id", new_uuid()}, {"sample_rate", 48000}, {"start_frame", -5}}, 400},
        {"not a member", &studio.outsider, studio.track, registration(new_uuid()), 404},
        {"track of another project", &studio.owner, foreign_track, registration(new_uuid()), 404},
        {"unknown track", &studio.owner, new_uuid(), registration(new_uuid()), 404},
    };
    for (const auto& c : cases) {
        auto reply = studio.http.post(takes_path(studio.project, c.track), c.body, c.who->token);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    }
    EXPECT_EQ(studio.http.post(takes_path(studio.project, studio.track), registration(new_uuid())).status, 401);
    EXPECT_EQ(query_text(studio.server.data_dir(), "SELECT COUNT(*) FROM takes"), "1");
}

TEST(Takes, StatusMovesForwardOnlyOnceTheRightObjectIsStored) {
    Studio studio;
    std::string id = new_uuid();
    auto urls = studio.register_take(studio.owner, id);

    auto early = studio.set_status(studio.owner, id, "proxy_ready");
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(early.body, "object not uploaded");
    EXPECT_EQ(studio.set_status(studio.owner, id, "ready").status, 409);
    EXPECT_EQ(studio.set_status(studio.owner, id, "uploaded").status, 400);

    ASSERT_EQ(put_object(studio.http, urls["opus_upload_url"], "audio/ogg", audio_files().opus).status, 200);
    EXPECT_EQ(studio.set_status(studio.collaborator, id, "proxy_ready").status, 403);
    EXPECT_EQ(studio.set_status(studio.outsider, id, "proxy_ready").status, 404);
    EXPECT_EQ(studio.set_status(studio.owner, new_uuid(), "proxy_ready").status, 404);
    EXPECT_EQ(studio.set_status(studio.owner, id, "proxy_ready").status, 204);
    auto take = studio.http.get(takes_path(studio.project, studio.track), studio.owner.token).json()[0];
    EXPECT_EQ(take["upload_status"], "proxy_ready");
    EXPECT_EQ(take["opus_key"], fmt::format("takes/{}/{}.opus", studio.project, id));

    // A master file that is not FLAC, put there behind the storage's back, does not count.
    write_text(studio.server.data_dir() / "objects" / take["wav_key"].get<std::string>(), "RIFF not a flac");
    EXPECT_EQ(studio.set_status(studio.owner, id, "ready").status, 409);
    ASSERT_EQ(put_object(studio.http, urls["flac_upload_url"], "audio/flac", audio_files().flac).status, 200);
    EXPECT_EQ(studio.set_status(studio.owner, id, "ready").status, 204);

    // Late or repeated steps succeed and keep the later status.
    for (const char* late : {"proxy_ready", "ready"}) {
        auto reply = studio.set_status(studio.owner, id, late);
        EXPECT_EQ(reply.status, 200) << late;
        EXPECT_EQ(reply.json()["status"], "ready") << late;
    }
    EXPECT_EQ(studio.http.get(takes_path(studio.project, studio.track), studio.owner.token).json()[0]["upload_status"],
              "ready");
    const char* joined = on_postgresql() ? "string_agg(event_type || ' ' || payload, ',')"
                                         : "group_concat(event_type || ' ' || payload)";
    EXPECT_EQ(query_text(studio.server.data_dir(),
                         fmt::format("SELECT {} FROM activity WHERE event_type = 'take_recorded'", joined)),
              "take_recorded {\"track_name\":\"Bass\"}");
}

TEST(Takes, DownloadAddressesFollowFormatAndPermission) {
    Studio studio;
    std::string id = new_uuid();
    std::string unstored = new_uuid();
    studio.upload_all(studio.owner, studio.register_take(studio.owner, id));
    studio.register_take(studio.collaborator, unstored);
    struct Case {
        const char* what;
        const Person* who;
        std::string take;
        std::string query;
        int status;
    };
    const Case cases[] = {
        {"owner, proxy", &studio.owner, id, "?format=opus", 200},
        {"owner, master", &studio.owner, id, "?format=flac", 200},
        {"collaborator, proxy", &studio.collaborator, id, "?format=opus", 200},
        {"collaborator, master", &studio.collaborator, id, "?format=flac", 403},
        {"other format", &studio.owner, id, "?format=wav", 400},
        {"no format", &studio.owner, id, "", 400},
        {"proxy not stored", &studio.collaborator, unstored, "?format=opus", 404},
        {"not a member", &studio.outsider, id, "?format=opus", 404},
        {"unknown take", &studio.owner, new_uuid(), "?format=opus", 404},
    };
    for (const auto& c : cases) {
        auto reply = studio.http.get(fmt::format("/takes/{}/download-url{}", c.take, c.query), c.who->token);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (reply.status == 200) {
            EXPECT_EQ(reply.json()["expires_in_secs"], 900) << c.what;
        }
    }
    auto master = studio.http.get(fmt::format("/takes/{}/download-url?format=flac", id), studio.owner.token);
    EXPECT_EQ(studio.http.send("GET", master.json()["download_url"]).body, audio_files().flac);

    // The owner may open the masters to everyone in the project.
    run_sql(studio.server.data_dir(), "UPDATE projects SET allow_collaborator_flac = 1");
    EXPECT_EQ(studio.http.get(fmt::format("/takes/{}/download-url?format=flac", id), studio.collaborator.token).status, 200);
}

TEST(Takes, TheVaultListsNewestFirstWithTrackAndRecordingUser) {
    Studio studio;
    std::string old_take = new_uuid();
    std::string new_take = new_uuid();
    studio.upload_all(studio.collaborator, studio.register_take(studio.collaborator, old_take));
    studio.register_take(studio.owner, new_take);
    run_sql(studio.server.data_dir(), fmt::format("UPDATE takes SET recorded_at = 1000 WHERE id = '{}'", old_take));

    auto vault = studio.vault();
    ASSERT_EQ(vault.size(), 2u);
    EXPECT_EQ(vault[0]["id"], new_take);
    auto take = vault[1];
    EXPECT_EQ(take["id"], old_take);
    EXPECT_EQ(take["track_id"], studio.track);
    EXPECT_EQ(take["track_name"], "Bass");
    EXPECT_TRUE(take["session_id"].is_null());
    EXPECT_EQ(take["recorded_at"], "1970-01-01T00:00:01.000Z");
    EXPECT_EQ(take["duration_ms"], 1000);
    EXPECT_EQ(take["sample_rate"], 48000);
    EXPECT_EQ(take["start_frame"], 4800);
    EXPECT_EQ(take["comp_pass"], 1);
    EXPECT_EQ(take["has_flac"], true);
    EXPECT_EQ(vault[0]["has_flac"], false);
    EXPECT_EQ(take["notes"], "");
    EXPECT_EQ(take["user_id"], studio.collaborator.id);
    EXPECT_EQ(take["user_name"], "Carl");

    auto recent = studio.http.get(fmt::format("/projects/{}/vault/recent?limit=1", studio.project), studio.owner.token);
    ASSERT_EQ(recent.status, 200);
    ASSERT_EQ(recent.json().size(), 1u);
    EXPECT_EQ(recent.json()[0]["id"], new_take);
    EXPECT_EQ(studio.http.get(fmt::format("/projects/{}/vault/recent", studio.project), studio.owner.token).json().size(), 2u);
    for (const char* limit : {"0", "101", "x", "-1"}) {
        EXPECT_EQ(studio.http.get(fmt::format("/projects/{}/vault/recent?limit={}", studio.project, limit),
                                  studio.owner.token).status, 400) << limit;
    }
    EXPECT_EQ(studio.http.get(fmt::format("/projects/{}/vault", studio.project), studio.outsider.token).status, 404);

    // A deleted track keeps its name in the vault; a removed account leaves its takes nameless.
    // PostgreSQL always keeps the foreign keys; SQLite only when asked.
    run_sql(studio.server.data_dir(), fmt::format("{}UPDATE tracks SET deleted_at = 1; DELETE FROM users WHERE id = '{}'",
                                                  on_postgresql() ? "" : "PRAGMA foreign_keys = ON; ",
                                                  studio.collaborator.id));
    take = studio.vault()[1];
    EXPECT_EQ(take["track_name"], "Bass");
    EXPECT_TRUE(take["user_id"].is_null());
    EXPECT_TRUE(take["user_name"].is_null());
}

TEST(Takes, NotesAreKeptUpToTheirLimit) {
    Studio studio;
    std::string id = new_uuid();
    studio.register_take(studio.owner, id);
    std::string path = fmt::format("/takes/{}/notes", id);
    std::string longest;
    for (int i = 0; i < 2000; ++i) longest += "é";
    EXPECT_EQ(studio.http.patch(path, {{"notes", longest}}, studio.collaborator.token).status, 204);
    EXPECT_EQ(studio.vault()[0]["notes"], longest);

    EXPECT_EQ(studio.http.patch(path, {{"notes", longest + "x"}}, studio.owner.token).status, 400);
    EXPECT_EQ(studio.http.patch(path, {{"notes", 5}}, studio.owner.token).status, 400);
    EXPECT_EQ(studio.http.patch(path, {{"notes", "mine"}}, studio.outsider.token).status, 404);
    EXPECT_EQ(studio.vault()[0]["notes"], longest);
    EXPECT_EQ(studio.http.patch(path, {{"notes", "second chorus is the keeper"}}, studio.owner.token).status, 204);
    EXPECT_EQ(studio.vault()[0]["notes"], "second chorus is the keeper");
}

}  // namespace
}  // namespace vorlane::test
