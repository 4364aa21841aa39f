// `vorlane-server user ...` on the data folder of a running server.
#include "server/tests/server_fixtures.hpp"

namespace vorlane::test {
namespace {

// Runs `vorlane-server user ARGS --data DIR`, with the server's --database in a PostgreSQL run,
// and `input` as its standard input.
ProcessResult user_command(const ServerProcess& server, std::vector<std::string> args, const std::string& input = "") {
    // The password reaches the command on standard input from this file, never as an argument.
    TempDir folder;
    write_text(folder / "input", input);
    std::vector<std::string> argv{VORLANE_SERVER_PATH, "user"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--data", server.data_dir().string()});
    auto database = database_args(server.data_dir());
    argv.insert(argv.end(), database.begin(), database.end());
    return run(argv, {.input = folder / "input", .env = {}});
}

TEST(Admin, CreatesAccountsWhileSignUpIsClosed) {
    ServerProcess server({.args = {"--signup", "closed"}, .env = {}, .data_dir = {}});
    HttpClient http(server.url());
    const std::string password = "invited people only";
    remember_secret(password);
    // The address is given in mixed case. The sign-in below uses lower case, so it checks that
    // accounts are stored case-insensitively.
    auto created = user_command(server, {"create", "Ann@Example.org", "--display-name", "Ann"}, password + "\n");
    ASSERT_EQ(created.status, 0) << created.err;
    // The password typed in must not be echoed in any of the command's output.
    EXPECT_EQ((created.out + created.err).find(password), std::string::npos);
    std::string token = http.sign_in("ann@example.org", password);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(http.get("/auth/user", token).json()["user_metadata"]["display_name"], "Ann");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    // Status 1 marks a well-formed command that is refused, and status 2 a command line that
    // cannot be parsed.
    const Case cases[] = {
        {"address taken", {"create", "ann@example.org"}, "another password\n", 1},
        {"short password", {"create", "bo@example.org"}, "short\n", 1},
        {"no password", {"create", "bo@example.org"}, "", 1},
        {"unknown account", {"reset-password", "nobody@example.org"}, "a new password\n", 1},
        {"no address", {"create"}, "", 2},
        {"not an address", {"create", "bo at example"}, "long enough one\n", 2},
        {"unknown action", {"rename", "ann@example.org"}, "", 2},
        {"option of another action", {"remove", "ann@example.org", "--display-name", "X"}, "", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_command(server, c.args, c.input).status, c.status) << c.what;
    }
    // Only the first account exists, so no refused case wrote a user.
    EXPECT_EQ(query_text(server.data_dir(), "SELECT COUNT(*) FROM users"), "1");
}

TEST(Admin, ResettingAPasswordSignsTheAccountOutEverywhere) {
    ServerProcess server;
    HttpClient http(server.url());
    Person member = sign_up(http, "cy@example.org");
    const std::string password = "the reset password";
    remember_secret(password);
    // The input ends in "\r\n". The sign-in below works with the bare password, so the line ending
    // is stripped before hashing.
    auto reset = user_command(server, {"reset-password", "CY@example.org"}, password + "\r\n");
    ASSERT_EQ(reset.status, 0) << reset.err;
    // The member's session from before the reset no longer answers, which shows that every token
    // was revoked.
    EXPECT_EQ(http.get("/auth/user", member.token).status, 401);
    // The old password, the one the fixture's sign-up gave the account, is now refused.
    EXPECT_EQ(http.post("/auth/token?grant_type=password", {{"email", "cy@example.org"}, {"password", "correct horse battery"}})
                  .status, 400);
    EXPECT_FALSE(http.sign_in("cy@example.org", password).empty());
}

TEST(Admin, RemovingAnAccountKeepsWhatOthersRecorded) {
    ServerProcess server;
    HttpClient http(server.url());
    Person leaving = sign_up(http, "leaving@example.org", "Lea");
    Person staying = sign_up(http, "staying@example.org", "Stan");
    Person former = sign_up(http, "former@example.org", "Fred");
    std::string shared = make_project(server, leaving);
    std::string solo = make_project(server, leaving);
    std::string abandoned = make_project(server, leaving);
    add_member(server, shared, leaving, staying);
    add_member(server, abandoned, leaving, former);
    // Creates a take on a new track and uploads its FLAC through the presigned address the server
    // returns, then returns the take's id.
    auto record = [&](const Person& who, const std::string& project) {
        std::string take = new_uuid();
        auto urls = http.post(takes_path(project, add_track(server, project, who)), {{"take_id", take}, {"sample_rate", 48000}},
                              who.token).json();
        EXPECT_EQ(put_object(http, urls["flac_upload_url"], "audio/flac", audio_files().flac).status, 200);
        return take;
    };
    std::string shared_take = record(leaving, shared);
    record(leaving, solo);
    record(former, abandoned);
    // The only other member of the third project left it, so nobody could inherit it.
    run_sql(server.data_dir(), fmt::format("DELETE FROM project_members WHERE user_id = '{}'", former.id));

    auto refused = user_command(server, {"remove", "leaving@example.org"});
    EXPECT_EQ(refused.status, 1);
    // The refusal names the project that would be left without an heir.
    EXPECT_NE(refused.err.find(abandoned), std::string::npos) << refused.err;
    // The refused removal changed nothing: the account's token still works.
    EXPECT_EQ(http.get("/auth/user", leaving.token).status, 200);

    // Gives the abandoned project an heir, so the removal can go ahead.
    add_member(server, abandoned, leaving, staying);
    auto removed = user_command(server, {"remove", "leaving@example.org"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(http.get("/auth/user", leaving.token).status, 401);
    EXPECT_EQ(http.post("/auth/token?grant_type=password",
                        {{"email", "leaving@example.org"}, {"password", "correct horse battery"}}).status, 400);

    // Shared projects pass to the member left; the leaver's takes stay there without a name.
    EXPECT_EQ(query_text(server.data_dir(), fmt::format("SELECT owner_id FROM projects WHERE id = '{}'", shared)), staying.id);
    EXPECT_EQ(query_text(server.data_dir(), fmt::format("SELECT owner_id FROM projects WHERE id = '{}'", abandoned)),
              staying.id);
    auto vault = http.get(fmt::format("/projects/{}/vault", shared), staying.token).json();
    ASSERT_EQ(vault.size(), 1u);
    EXPECT_TRUE(vault[0]["user_name"].is_null());
    // The leaver's audio stays downloadable by the heir through a newly signed address.
    auto master = http.get(fmt::format("/takes/{}/download-url?format=flac", shared_take), staying.token);
    ASSERT_EQ(master.status, 200) << master.body;
    EXPECT_EQ(http.send("GET", master.json()["download_url"]).body, audio_files().flac);
    // The take recorded by the departed member is still listed in the project that was inherited.
    EXPECT_EQ(http.get(fmt::format("/projects/{}/vault", abandoned), staying.token).json().size(), 1u);

    // The project nobody else was in goes, with its audio.
    EXPECT_EQ(query_text(server.data_dir(), fmt::format("SELECT COUNT(*) FROM projects WHERE id = '{}'", solo)), "0");
    // Removing the only-member project also deletes its folder of take objects.
    EXPECT_FALSE(std::filesystem::exists(server.data_dir() / "objects" / "takes" / solo));
    // The shared take and the abandoned project's take remain, and the solo project's take is
    // gone.
    EXPECT_EQ(query_text(server.data_dir(), "SELECT COUNT(*) FROM takes"), "2");
}

}  // namespace
}  // namespace vorlane::test
