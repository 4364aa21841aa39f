// A data folder made by the first schema version is migrated at start and served as before.
#include "server/tests/server_fixtures.hpp"

#include "server/db/schema.hpp"

namespace vorlane::test {
namespace {

TEST(Migration, AFirstVersionDatabaseIsMigratedAndServed) {
    TempDir folder;
    auto data = folder / "data";
    std::filesystem::create_directories(data);
    // SQLite keeps the schema version in the file's header; PostgreSQL in a table of one row,
    // read whole so that a second row shows.
    const bool postgresql = on_postgresql();
    const char* fixture = postgresql ? "schema-v1-postgresql.sql" : "schema-v1.sql";
    const char* schema_version = postgresql ? "SELECT string_agg(version::text, ',') FROM schema_version"
                                            : "PRAGMA user_version";
    run_sql(data, read_text(std::filesystem::path(VORLANE_SERVER_TESTS_DIR) / "fixtures" / fixture));
    ASSERT_EQ(query_text(data, schema_version), "1");

    ServerProcess server({.args = {}, .env = {}, .data_dir = data});
    EXPECT_EQ(query_text(data, schema_version), std::to_string(vorlane::server::db::latest_schema_version()));
    HttpClient http(server.url());
    // The fixture's account was made with this password.
    std::string token = http.sign_in("early@example.org", "first version password");
    ASSERT_FALSE(token.empty());
    auto takes = http.get(takes_path("6f1c2d3e-4a5b-4c6d-8e7f-001122334455", "7a2b3c4d-5e6f-4a1b-9c2d-112233445566"), token);
    ASSERT_EQ(takes.status, 200) << takes.body;
    ASSERT_EQ(takes.json().size(), 1u);
    EXPECT_EQ(takes.json()[0]["id"], "8b3c4d5e-6f7a-4b2c-ad3e-223344556677");
    EXPECT_EQ(takes.json()[0]["upload_status"], "ready");
    EXPECT_EQ(takes.json()[0]["start_frame"], 96000);
    // What the later migrations added works on the old data: failed sign-ins are counted.
    EXPECT_EQ(http.post("/auth/token?grant_type=password", {{"email", "early@example.org"}, {"password", "wrong one!"}}).status,
              400);
    EXPECT_EQ(query_text(data, "SELECT COUNT(*) FROM sign_in_failures"), "1");
}

}  // namespace
}  // namespace vorlane::test
