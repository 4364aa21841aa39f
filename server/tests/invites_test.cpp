// Invitations: made by a member, looked up by anyone, accepted by whoever signs in with one.
#include "server/tests/server_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace vorlane::test {
namespace {

// 31 characters: the digits 2-9 and the capitals without I, L and O. "0O1IL0" below uses none of
// them.
constexpr std::string_view alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

std::string lower(std::string text) {
    // Casting through unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SS.mmmZ".
int64_t epoch_seconds(const std::string& iso) {
    // Only the fields up to the seconds are read; the milliseconds and the Z are skipped. tm
    // counts years from 1900 and months from 0, hence the two adjustments below, and timegm reads
    // the fields as UTC.
    std::tm utc{};
    EXPECT_EQ(std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                          &utc.tm_min, &utc.tm_sec),
              6)
        << iso;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&utc));
}

struct Invitation {
    std::string code;
    std::string token;
    std::string expires_at;
};

// Expects 201. On any other status it returns an empty Invitation, so the caller's own checks fail
// instead of reading missing JSON fields.
Invitation invite(HttpClient& http, const std::string& project_id, const Person& member) {
    auto reply = http.post(fmt::format("/projects/{}/invites", project_id), HttpJson::object(), member.token);
    EXPECT_EQ(reply.status, 201) << reply.body;
    if (reply.status != 201) return {};
    Invitation made{.code = reply.json()["short_code"], .token = reply.json()["token"],
                    .expires_at = reply.json()["expires_at"]};
    // Both the token and its lower-case spelling are passed, since the lookups below use both.
    remember_secret(made.token);
    remember_secret(lower(made.token));
    return made;
}

TEST(Invites, LookUpByCodeOrTokenInAnyCaseWithoutSigningIn) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada Lovelace");
    std::string project = create_project(http, ada, "Night Drive");
    Invitation made = invite(http, project, ada);

    ASSERT_EQ(made.code.size(), 6u);
    ASSERT_EQ(made.token.size(), 32u);
    for (char c : made.code + made.token) EXPECT_NE(alphabet.find(c), std::string_view::npos) << c;
    // The lifetime must fall between 604200 and 604800 seconds: seven days, less ten minutes of
    // slack for clock and test time.
    int64_t lifetime = epoch_seconds(made.expires_at) - static_cast<int64_t>(std::time(nullptr));
    EXPECT_GT(lifetime, 7 * 86400 - 600);
    EXPECT_LE(lifetime, 7 * 86400);
    // A second invitation for the same project gets a different code.
    EXPECT_NE(invite(http, project, ada).code, made.code);

    // The invitation page is reached signed out, or with a stale token: it never answers 401.
    for (const auto& key : {made.code, lower(made.code), made.token, lower(made.token)}) {
        // Code and token, each as issued and in lower case, are tried with no bearer and with a
        // stale one.
        for (const std::string& bearer : {std::string(), std::string("stale-token")}) {
            auto reply = http.get(fmt::format("/invites/{}", key), bearer);
            ASSERT_EQ(reply.status, 200) << key << ": " << reply.body;
            EXPECT_EQ(reply.json(), (HttpJson{{"invited_by", "Ada Lovelace"}, {"project_name", "Night Drive"},
                                             {"expires_at", made.expires_at}}));
        }
    }
    // An unknown code, a path-like key, a code made only of characters outside the alphabet, and a
    // 36-character key: all must give 404.
    for (const char* unknown : {"ZZZZZZ", "ab%2F..", "0O1IL0", "A3X9K2A3X9K2A3X9K2A3X9K2A3X9K2A3X9K2"}) {
        EXPECT_EQ(http.get(fmt::format("/invites/{}", unknown)).status, 404) << unknown;
    }
    // The token never reaches the log (remembered above): lines show the route's pattern.
    EXPECT_NE(server.log().find("/invites/{}"), std::string::npos);
}

TEST(Invites, AcceptingJoinsOnceAndAgainChangesNothing) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    std::string project = create_project(http, ada);
    Invitation made = invite(http, project, ada);

    // Accepting needs a sign-in, unlike looking up.
    EXPECT_EQ(http.post(fmt::format("/invites/{}/accept", made.code), HttpJson::object()).status, 401);
    auto first = http.post(fmt::format("/invites/{}/accept", lower(made.token)), HttpJson::object(), bo.token);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["project_id"], project);
    // Accepting again, this time by code, still answers 200, and so does the owner accepting the
    // project's own invitation.
    EXPECT_EQ(http.post(fmt::format("/invites/{}/accept", made.code), HttpJson::object(), bo.token).status, 200);
    EXPECT_EQ(http.post(fmt::format("/invites/{}/accept", made.code), HttpJson::object(), ada.token).status, 200);

    auto members = http.get(fmt::format("/projects/{}/members", project), bo.token).json();
    // The repeated accepts added no one: the list holds the owner and one collaborator, in that
    // order.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["user_id"], ada.id);
    EXPECT_EQ(members[0]["role"], "owner");
    EXPECT_EQ(members[1]["user_id"], bo.id);
    EXPECT_EQ(members[1]["role"], "collaborator");
    auto feed = http.get(fmt::format("/projects/{}/activity", project), ada.token).json();
    // There is only one member_joined entry, for the first acceptance.
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0]["event_type"], "member_joined");
    EXPECT_EQ(feed[0]["user_id"], bo.id);
}

TEST(Invites, AnExpiredInviteAnswers410AndLetsNobodyIn) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    std::string project = create_project(http, ada);
    Invitation made = invite(http, project, ada);
    // Moves every expiry back 8 days in milliseconds (691200000), which is past the 7-day
    // lifetime.
    run_sql(server.data_dir(), "UPDATE invites SET expires_at = expires_at - 8 * 24 * 3600 * 1000");

    EXPECT_EQ(http.get(fmt::format("/invites/{}", made.code)).status, 410);
    EXPECT_EQ(http.get(fmt::format("/invites/{}", made.token)).status, 410);
    EXPECT_EQ(http.post(fmt::format("/invites/{}/accept", made.code), HttpJson::object(), bo.token).status, 410);
    // The refused accept added no member, so the project still answers 404 to the second user.
    EXPECT_EQ(http.get(fmt::format("/projects/{}", project), bo.token).status, 404);
}

TEST(Invites, GuessingCodesIsCutOffPerAddress) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    std::string project = create_project(http, ada);
    Invitation made = invite(http, project, ada);
    ASSERT_EQ(http.get(fmt::format("/invites/{}", made.code)).status, 200);

    // Known codes cost nothing; each unknown one counts, by lookup or by accepting.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(http.get(fmt::format("/invites/{}", made.code)).status, 200) << i;
        // Even rounds try accepting "YY" guesses and odd rounds look up "ZZ" guesses (i = 3 gives
        // "ZZ0003"). The known code is looked up before each guess and must keep answering 200.
        auto guess = fmt::format("{}{:04}", i % 2 ? "ZZ" : "YY", i);
        auto reply = i % 2 ? http.get(fmt::format("/invites/{}", guess))
                           : http.post(fmt::format("/invites/{}/accept", guess), HttpJson::object(), bo.token);
        ASSERT_EQ(reply.status, 404) << i;
    }
    // Now even a right code is refused, and nobody got in.
    auto refused = http.post(fmt::format("/invites/{}/accept", made.code), HttpJson::object(), bo.token);
    // After 50 misses from this client, even the right code gets 429, with exactly this body.
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Too many attempts");
    // Looking up by token is cut off as well.
    EXPECT_EQ(http.get(fmt::format("/invites/{}", made.token)).status, 429);
    EXPECT_EQ(http.get(fmt::format("/projects/{}", project), bo.token).status, 404);
}

TEST(Invites, JoinPageShowsTheCodeEscaped) {
    ServerProcess server;
    HttpClient http(server.url());
    // The lower-case code in the path is shown upper-cased on the page.
    auto page = http.get("/join/a3x9k2");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.header("content-type").starts_with("text/html")) << page.header("content-type");
    EXPECT_NE(page.body.find("Open Vorlane and join with code A3X9K2"), std::string::npos) << page.body;

    // Percent-decoded, this is <script>alert("x")&</script>. The page must upper-case it and
    // escape <, >, " and &, not emit it as markup.
    auto hostile = http.get("/join/%3Cscript%3Ealert(%22x%22)%26%3C%2Fscript%3E");
    ASSERT_EQ(hostile.status, 200);
    EXPECT_EQ(hostile.body.find("<SCRIPT>"), std::string::npos) << hostile.body;
    EXPECT_NE(hostile.body.find("join with code &lt;SCRIPT&gt;ALERT(&quot;X&quot;)&amp;&lt;/SCRIPT&gt;"),
              std::string::npos)
        << hostile.body;
}

}  // namespace
}  // namespace vorlane::test
