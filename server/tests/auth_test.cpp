// Sign-up, sign-in and the bearer tokens of the server's own authentication service.
#include "server/tests/server_fixtures.hpp"

#include "server/auth/credentials.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vorlane::test {
namespace {

TEST(Auth, SignUpSignInAndReadTheUser) {
    ServerProcess server;
    HttpClient http(server.url());
    // The address is signed up in mixed case, and the stored email below is lower case.
    std::string token = http.sign_up("Ada@Example.org", "a long enough password", "Ada");
    ASSERT_FALSE(token.empty());

    auto user = http.get("/auth/user", token);
    ASSERT_EQ(user.status, 200) << user.body;
    EXPECT_EQ(user.json()["email"], "ada@example.org");
    EXPECT_EQ(user.json()["user_metadata"]["display_name"], "Ada");
    // 36 characters is the length of a hyphenated UUID in text form.
    EXPECT_EQ(user.json()["id"].get<std::string>().size(), 36u);

    // Any spelling of the address signs in; the password is kept only as an argon2id hash.
    EXPECT_FALSE(http.sign_in("ADA@example.org", "a long enough password").empty());
    std::string hash = query_text(server.data_dir(), "SELECT password_hash FROM users");
    EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
    // The raw bearer token never appears in the token_hash column, so only a hash of it is stored.
    EXPECT_EQ(query_text(server.data_dir(), "SELECT COUNT(*) FROM auth_tokens WHERE token_hash = '" + token + "'"), "0");
}

// Each refusal answers 400 with a plain-text reason, never 401, so a client does not treat it as a
// lost session.
TEST(Auth, RefusalsAnswerWithoutSigningTheInterfaceOut) {
    ServerProcess server;
    HttpClient http(server.url());
    http.sign_up("bo@example.org", "the right password");
    struct Case {
        const char* what;
        std::string path;
        HttpJson body;
        int status;
        std::string text;
    };
    // A wrong password and an unknown address give the same text, so neither says whether the
    // account exists.
    const Case cases[] = {
        {"duplicate e-mail", "/auth/signup", {{"email", "BO@example.org"}, {"password", "another password"}}, 400,
         "Email already registered"},
        {"short password", "/auth/signup", {{"email", "cy@example.org"}, {"password", "short"}}, 400,
         "Password must be at least 8 characters"},
        {"not an e-mail", "/auth/signup", {{"email", "cy at example"}, {"password", "long enough pw"}}, 400,
         "Enter a valid email address"},
        {"wrong password", "/auth/token?grant_type=password", {{"email", "bo@example.org"}, {"password", "wrong one"}},
         400, "Invalid email or password"},
        {"unknown e-mail", "/auth/token?grant_type=password", {{"email", "no@example.org"}, {"password", "whatever1"}},
         400, "Invalid email or password"},
        {"other grant", "/auth/token?grant_type=refresh_token", {{"email", "bo@example.org"}}, 400,
         "Unsupported grant type"},
    };
    for (const auto& c : cases) {
        auto reply = http.post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body, c.text) << c.what;
    }
    // A body that is not valid JSON is refused as a bad request too.
    EXPECT_EQ(http.send("POST", "/auth/signup", "{not json", {{"Content-Type", "application/json"}}).status, 400);
}

TEST(Auth, ExpiredAndRevokedTokensAnswer401) {
    ServerProcess server;
    HttpClient http(server.url());
    // Three separate tokens for one account, so each one can be ended a different way.
    std::string kept = http.sign_up("cy@example.org", "cy's password");
    std::string expiring = http.sign_in("cy@example.org", "cy's password");
    std::string revoked = http.sign_in("cy@example.org", "cy's password");

    ASSERT_EQ(http.post("/auth/logout", HttpJson::object(), revoked).status, 204);
    // Tokens are looked up by their hash, so the row to expire is found with `token_hash`.
    run_sql(server.data_dir(), fmt::format("UPDATE auth_tokens SET expires_at = 0 WHERE token_hash = '{}'",
                                           vorlane::server::token_hash(expiring)));
    // Confirms that the update reached exactly one token row.
    ASSERT_EQ(query_text(server.data_dir(), "SELECT COUNT(*) FROM auth_tokens WHERE expires_at = 0"), "1");
    // Expiring or revoking one token leaves the account's other tokens working.
    EXPECT_EQ(http.get("/auth/user", kept).status, 200);
    EXPECT_EQ(http.get("/auth/user", expiring).status, 401);
    EXPECT_EQ(http.get("/auth/user", revoked).status, 401);
    EXPECT_EQ(http.get("/auth/user", "made-up").status, 401);
    // A made-up token and no token at all are both treated like an expired one.
    EXPECT_EQ(http.get("/auth/user").status, 401);
}

TEST(Auth, TooManyFailedSignInsAnswer429UntilTheWindowPasses) {
    ServerProcess server;
    HttpClient http(server.url());
    http.sign_up("dee@example.org", "dee's password");
    HttpJson wrong{{"email", "dee@example.org"}, {"password", "not it at all"}};
    // All 10 failed attempts are ordinary 400 refusals; the lock starts with the next attempt.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(http.post("/auth/token?grant_type=password", wrong).status, 400) << i;
    }
    // Locked even for the right password, and the lock is per account.
    auto locked = http.post("/auth/token?grant_type=password", {{"email", "dee@example.org"}, {"password", "dee's password"}});
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body, "Too many attempts");
    // The lock is on dee's account only, so another account can still sign up.
    http.sign_up("eve@example.org", "eve's password");

    // The window passes (the failures age), and the account signs in again.
    run_sql(server.data_dir(), "UPDATE sign_in_failures SET at = at - 16 * 60 * 1000");
    EXPECT_FALSE(http.sign_in("dee@example.org", "dee's password").empty());

    // Per address: 50 failures over many accounts lock the address, whatever the account.
    for (int i = 0; i < 50; ++i) {
        std::string email = fmt::format("x{}@example.org", i);
        http.post("/auth/token?grant_type=password", {{"email", email}, {"password", "nope nope"}});
    }
    // Eve has no failures of her own, so the 429 with her right password comes from the client
    // address lock.
    EXPECT_EQ(http.post("/auth/token?grant_type=password", {{"email", "eve@example.org"}, {"password", "eve's password"}}).status,
              429);
}

TEST(Auth, ClosedSignUpRefusesNewAccounts) {
    ServerProcess server({.args = {"--signup", "closed"}, .env = {}, .data_dir = {}});
    HttpClient http(server.url());
    auto reply = http.post("/auth/signup", {{"email", "fi@example.org"}, {"password", "long enough pw"}});
    // Closed sign-up refuses with 403 rather than 400: the request was valid, but sign-up is not
    // allowed.
    EXPECT_EQ(reply.status, 403);
}

}  // namespace
}  // namespace vorlane::test

namespace vorlane::test {
namespace {

TEST(ServerSecret, MadeAtFirstStartForTheServerAloneAndKept) {
    ServerProcess server;
    auto secret = server.data_dir() / "secret";
    auto mode = std::filesystem::status(secret).permissions();
    // Owner read and write only (0600). The server refuses to start if anyone else can read the
    // file.
    EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto first = read_text(secret);
    // The secret is 32 bytes.
    EXPECT_EQ(first.size(), 32u);

    server.stop();
    server.start();
    // A restart reuses the existing secret, so addresses and tokens signed before it stay valid.
    EXPECT_EQ(read_text(secret), first);

    // A key others may read is refused rather than used.
    server.stop();
    std::filesystem::permissions(secret, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
    // Adding group read alone is enough to stop the server from starting, and the log says why.
    EXPECT_THROW(server.start(), std::runtime_error);
    EXPECT_NE(server.log().find("may be read by other users"), std::string::npos) << server.log();
}

}  // namespace
}  // namespace vorlane::test
