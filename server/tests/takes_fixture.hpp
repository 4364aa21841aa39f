// What the take, storage, backup and crash suites share: members signed up over HTTP, a
// project with a track, real Ogg Opus and FLAC files, and the database read from outside.
#pragma once

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace vorlane::test {

// Runs SQL on a data folder's database from outside, as an administrator's script would.
inline void run_sql(const std::filesystem::path& data_dir, const std::string& sql) {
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

struct Member {
    std::string token;
    std::string id;
};

inline Member sign_up_member(HttpClient& http, const std::string& email, const std::string& name = "Tester") {
    Member member;
    member.token = http.sign_up(email, "correct horse battery", name);
    member.id = http.get("/auth/user", member.token).json()["id"].get<std::string>();
    return member;
}

inline std::string new_uuid() {
    static std::mt19937_64 random(std::random_device{}());
    return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", random() & 0xffffffff, random() & 0xffff, random() & 0xfff,
                       random() & 0xfff, random() & 0xffffffffffff);
}

// Projects, members and tracks are written straight into the database here; the only place
// to change once they are made through their own routes.
inline std::string make_project(const ServerProcess& server, const Member& owner, uint32_t sample_rate = 48000,
                                bool collaborator_flac = false) {
    std::string id = new_uuid();
    run_sql(server.data_dir(),
            fmt::format("INSERT INTO projects (id, name, bpm, time_sig, sample_rate, owner_id, allow_collaborator_flac, "
                        "created_at) VALUES ('{0}', 'Song', 120, '4/4', {1}, '{2}', {3}, 0);"
                        "INSERT INTO project_members VALUES ('{0}', '{2}', 'owner', 0);",
                        id, sample_rate, owner.id, collaborator_flac ? 1 : 0));
    return id;
}

inline void add_member(const ServerProcess& server, const std::string& project, const Member& member) {
    run_sql(server.data_dir(), fmt::format("INSERT INTO project_members VALUES ('{}', '{}', 'collaborator', 1)", project,
                                           member.id));
}

inline std::string add_track(const ServerProcess& server, const std::string& project, const std::string& name = "Bass") {
    std::string id = new_uuid();
    run_sql(server.data_dir(),
            fmt::format("INSERT INTO tracks (id, project_id, name, position, created_at) VALUES ('{}', '{}', '{}', "
                        "(SELECT COUNT(*) FROM tracks WHERE project_id = '{}'), 0)",
                        id, project, name, project));
    return id;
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
