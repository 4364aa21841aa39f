// What the server's suites share: people with accounts, projects and tracks made through the
// server's own routes, real Ogg Opus and FLAC files, and the database read and written from
// outside, as an administrator's script would, in SQLite or, in the suite's PostgreSQL run,
// PostgreSQL.
#pragma once

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/postgres_query.hpp"
#include "support/server_process.hpp"
#include "support/test_database.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>

namespace vorlane::test {

// Runs SQL on a data folder's database from outside, as an administrator's script would.
inline void run_sql(const std::filesystem::path& data_dir, const std::string& sql) {
    if (on_postgresql()) {
        auto done = postgres_query(database_uri(data_dir), sql);
        EXPECT_TRUE(done.has_value()) << done.error();
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir / "vorlane.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// The first column of the first row, as text ("" when there is none).
inline std::string query_text(const std::filesystem::path& data_dir, const std::string& sql) {
    if (on_postgresql()) {
        auto found = postgres_query(database_uri(data_dir), sql);
        EXPECT_TRUE(found.has_value()) << found.error();
        return found.value_or("");
    }
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((data_dir / "vorlane.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string out;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

// Whether no file is left anywhere under `dir`: each server streams uploads into a folder of
// its own under the objects' ".uploads".
inline bool holds_no_files(const std::filesystem::path& dir) {
    std::error_code ec;
    for (auto entry = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && entry != std::filesystem::recursive_directory_iterator(); entry.increment(ec)) {
        if (!entry->is_directory(ec)) return false;
    }
    return true;
}

// A signed-in account: its bearer token and its user id.
struct Person {
    std::string token;
    std::string id;
};

inline Person sign_up(HttpClient& http, const std::string& email, const std::string& display_name = "Tester") {
    Person person{.token = http.sign_up(email, "correct horse battery", display_name), .id = {}};
    auto user = http.get("/auth/user", person.token);
    EXPECT_EQ(user.status, 200) << user.body;
    if (user.status == 200) person.id = user.json().value("id", "");
    return person;
}

inline std::string new_uuid() {
    // One generator per thread: a shared one, drawn from by several client threads at once,
    // can hand two of them the same id.
    thread_local std::mt19937_64 random(std::random_device{}());
    return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", random() & 0xffffffff, random() & 0xffff, random() & 0xfff,
                       random() & 0xfff, random() & 0xffffffffffff);
}

// A new project of `owner`'s at 48 kHz, 120 BPM, 4/4; answers its id.
inline std::string create_project(HttpClient& http, const Person& owner, const std::string& name = "First Song") {
    auto reply = http.post("/projects", {{"name", name}, {"sample_rate", 48000}, {"bpm", 120}, {"time_sig", "4/4"}},
                           owner.token);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.status == 201 ? reply.json().value("id", "") : "";
}

// `member` joins the project through an invitation `inviter` makes.
inline void join(HttpClient& http, const std::string& project_id, const Person& inviter, const Person& member) {
    auto invite = http.post(fmt::format("/projects/{}/invites", project_id), HttpJson::object(), inviter.token);
    ASSERT_EQ(invite.status, 201) << invite.body;
    remember_secret(invite.json()["token"].get<std::string>());
    auto accepted = http.post(fmt::format("/invites/{}/accept", invite.json()["short_code"].get<std::string>()),
                              HttpJson::object(), member.token);
    ASSERT_EQ(accepted.status, 200) << accepted.body;
}

// The same, in the shape the take suites use: a project at `sample_rate`, optionally letting
// collaborators download masters.
inline std::string make_project(const ServerProcess& server, const Person& owner, uint32_t sample_rate = 48000,
                                bool collaborator_flac = false) {
    HttpClient http(server.url());
    auto reply = http.post("/projects", {{"name", "Song"}, {"sample_rate", sample_rate}, {"bpm", 120}, {"time_sig", "4/4"}},
                           owner.token);
    EXPECT_EQ(reply.status, 201) << reply.body;
    std::string id = reply.status == 201 ? reply.json().value("id", "") : "";
    if (collaborator_flac) {
        auto patched = http.patch("/projects/" + id, {{"allow_collaborator_flac", true}}, owner.token);
        EXPECT_EQ(patched.status, 200) << patched.body;
    }
    return id;
}

inline void add_member(const ServerProcess& server, const std::string& project, const Person& inviter,
                       const Person& member) {
    HttpClient http(server.url());
    join(http, project, inviter, member);
}

inline std::string add_track(const ServerProcess& server, const std::string& project, const Person& member,
                             const std::string& name = "Bass") {
    HttpClient http(server.url());
    auto reply = http.post(fmt::format("/projects/{}/tracks", project), {{"name", name}}, member.token);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.status == 201 ? reply.json().value("id", "") : "";
}

inline std::string takes_path(const std::string& project, const std::string& track) {
    return fmt::format("/projects/{}/tracks/{}/takes", project, track);
}

// One second of a tone as a real Ogg Opus file and a real FLAC file, made once per run.
struct AudioFiles {
    std::string opus;
    std::string flac;
};

inline const AudioFiles& audio_files() {
    static const AudioFiles files = [] {
        TempDir dir;
        auto wav = (dir / "tone.wav").string();
        EXPECT_EQ(run({"sox", "-n", "-r", "48000", "-c", "1", "-b", "24", wav, "synth", "1", "sine", "440"}).status, 0);
        EXPECT_EQ(run({"opusenc", "--quiet", wav, (dir / "tone.opus").string()}).status, 0);
        EXPECT_EQ(run({"flac", "--silent", "-o", (dir / "tone.flac").string(), wav}).status, 0);
        return AudioFiles{.opus = read_text(dir / "tone.opus"), .flac = read_text(dir / "tone.flac")};
    }();
    return files;
}

inline HttpReply put_object(HttpClient& http, const std::string& url, const std::string& type, const std::string& bytes) {
    return http.send("PUT", url, bytes, {{"Content-Type", type}});
}

}  // namespace vorlane::test
