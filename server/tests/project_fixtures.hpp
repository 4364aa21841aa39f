// What the project-side suites share: people with accounts, a project between them, and the
// server's database seen from outside, as an administrator's script would.
#pragma once

#include "support/http_client.hpp"
#include "support/server_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace vorlane::test {

// Runs one statement on the server's database.
inline void run_sql(const std::filesystem::path& data_dir, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir / "vorlane.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// The first column of the first row, as text ("" when there is no row or it is NULL).
inline std::string query_text(const std::filesystem::path& data_dir, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((data_dir / "vorlane.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string out;
    if (statement && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

// A signed-in account: its bearer token and its user id.
struct Person {
    std::string token;
    std::string id;
};

inline Person sign_up(HttpClient& http, const std::string& email, const std::string& display_name) {
    Person person{.token = http.sign_up(email, "correct horse battery", display_name), .id = {}};
    auto user = http.get("/auth/user", person.token);
    EXPECT_EQ(user.status, 200) << user.body;
    if (user.status == 200) person.id = user.json().value("id", "");
    return person;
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

}  // namespace vorlane::test
