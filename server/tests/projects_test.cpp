// Projects, their members and the activity feed, as members and outsiders see them.
#include "server/tests/server_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace vorlane::test {
namespace {

// Creating a project, reading it back, and listing only the projects one belongs to. To an
// outsider, every route of the project answers exactly as a project that does not exist would.
TEST(Projects, CreateReadAndListOnlyMemberships) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");

    // The name has spaces at both ends, which are trimmed. 96000 Hz and 7/8 are accepted values.
    auto created = http.post("/projects", {{"name", "  Night Drive "}, {"sample_rate", 96000}, {"bpm", 87}, {"time_sig", "7/8"}},
                             ada.token);
    ASSERT_EQ(created.status, 201) << created.body;
    HttpJson project = created.json();
    // The exact set of keys is compared, so adding or dropping a field of the project's JSON fails
    // this test.
    std::set<std::string> fields;
    for (const auto& [name, value] : project.items()) fields.insert(name);
    EXPECT_EQ(fields, (std::set<std::string>{"id", "name", "description", "genre", "key_signature", "bpm", "time_sig",
                                             "sample_rate", "owner_id", "allow_collaborator_flac", "created_at"}));
    EXPECT_EQ(project["name"], "Night Drive");
    EXPECT_EQ(project["sample_rate"], 96000);
    EXPECT_EQ(project["bpm"], 87);
    EXPECT_EQ(project["time_sig"], "7/8");
    EXPECT_EQ(project["owner_id"], ada.id);
    // allow_collaborator_flac is false unless the owner turns it on.
    EXPECT_EQ(project["allow_collaborator_flac"], false);
    // created_at is a UTC timestamp ending in "Z".
    EXPECT_TRUE(project["created_at"].get<std::string>().ends_with("Z")) << project["created_at"];
    std::string id = project["id"];

    auto read = http.get(fmt::format("/projects/{}", id), ada.token);
    ASSERT_EQ(read.status, 200);
    // The read, and below the listing, give back the very object the creation returned.
    EXPECT_EQ(read.json(), project);
    auto mine = http.get("/projects", ada.token);
    ASSERT_EQ(mine.status, 200);
    ASSERT_EQ(mine.json().size(), 1u);
    EXPECT_EQ(mine.json()[0], project);
    auto members = http.get(fmt::format("/projects/{}/members", id), ada.token).json();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0]["user_id"], ada.id);
    EXPECT_EQ(members[0]["role"], "owner");

    // An outsider learns nothing, not even that the project exists.
    EXPECT_EQ(http.get("/projects", bo.token).json(), HttpJson::array());
    // Each route Bo might try on Ada's project answers 404. The last entry is an id nobody
    // created, and it answers the same, so the status does not reveal whether a project exists.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", fmt::format("/projects/{}", id)},
             {"PATCH", fmt::format("/projects/{}", id)},
             {"GET", fmt::format("/projects/{}/members", id)},
             {"GET", fmt::format("/projects/{}/activity", id)},
             {"POST", fmt::format("/projects/{}/messages", id)},
             {"POST", fmt::format("/projects/{}/invites", id)},
             {"GET", fmt::format("/projects/{}/tracks", id)},
             {"GET", fmt::format("/projects/{}/shared-state", id)},
             {"GET", "/projects/5b1f4c52-8d7e-4a43-9a55-3b5c3f1a0e11"},
         }) {
        // A valid bpm and a valid message text, so a member sending the PATCH or the message POST
        // would not be refused for the body; the 404 comes from Bo not being a member.
        HttpJson body{{"bpm", 100}, {"text", "hello"}};
        auto reply = method == "GET" ? http.get(path, bo.token)
                     : method == "PATCH" ? http.patch(path, body, bo.token)
                                         : http.post(path, body, bo.token);
        EXPECT_EQ(reply.status, 404) << method << " " << path << ": " << reply.body;
    }
    // Without a token the answer is 401, before any 404.
    EXPECT_EQ(http.get(fmt::format("/projects/{}", id)).status, 401);
}

// Each case changes one field of a valid body and checks the status. The number of projects in the
// end must equal the number of 201s.
TEST(Projects, CreateRefusesInvalidFields) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    const HttpJson good{{"name", "Song"}, {"sample_rate", 48000}, {"bpm", 120}, {"time_sig", "4/4"}};
    struct Case {
        const char* field;
        // Because null means "remove", a case cannot send an explicit JSON null; the "name" null
        // case tests a missing name.
        HttpJson value;  // null removes the field
        int status;
    };
    // The name must be 1 to 200 characters after trimming. 200 two-byte "é" (400 bytes) pass, so
    // the limit is not on bytes. Sample rates 44100, 48000 and 88200 pass, 22050 and a string
    // fail. bpm must be a whole number from 20 to 999. A metre's numerator runs from 1 to 32;
    // denominators 1 and 32 pass, while 3 and 64 fail. A leading space in time_sig is not trimmed.
    const Case cases[] = {
        {"name", "", 400},
        {"name", "   ", 400},
        {"name", std::string(201, 'x'), 400},
        {"name", std::string(200, 'x'), 201},
        {"name", [] { std::string s; for (int i = 0; i < 200; ++i) s += "\xC3\xA9"; return s; }(), 201},
        {"name", 7, 400},
        {"name", nullptr, 400},
        {"sample_rate", 22050, 400},
        {"sample_rate", "48000", 400},
        {"sample_rate", 44100, 201},
        {"sample_rate", 88200, 201},
        {"bpm", 19, 400},
        {"bpm", 1000, 400},
        {"bpm", 120.5, 400},
        {"bpm", 20, 201},
        {"bpm", 999, 201},
        {"time_sig", "4/3", 400},
        {"time_sig", "0/4", 400},
        {"time_sig", "33/4", 400},
        {"time_sig", "4/64", 400},
        {"time_sig", "4", 400},
        {"time_sig", "a/b", 400},
        {"time_sig", " 4/4", 400},
        {"time_sig", "32/32", 201},
        {"time_sig", "5/1", 201},
        {"owner_id", "someone", 400},
    };
    // Counting the 201s, and comparing the count with the list below, shows that a refused create
    // left no project behind.
    int created = 0;
    for (const auto& c : cases) {
        HttpJson body = good;
        if (c.value.is_null()) body.erase(c.field);
        else body[c.field] = c.value;
        auto reply = http.post("/projects", body, ada.token);
        EXPECT_EQ(reply.status, c.status) << c.field << " = " << c.value.dump() << ": " << reply.body;
        if (reply.status == 201) ++created;
    }
    EXPECT_EQ(http.get("/projects", ada.token).json().size(), static_cast<size_t>(created));
    // A JSON array in place of an object is refused. send is used so that the raw body and the
    // headers can be set by hand.
    EXPECT_EQ(http.send("POST", "/projects", "[1,2]", {{"Authorization", fmt::format("Bearer {}", ada.token)},
                                                        {"Content-Type", "application/json"}}).status,
              400);
}

// Members may change the tempo and the metre; every other field is the owner's, and nobody can
// change the sample rate. The cases run in order against one project, each on the state the
// previous ones left.
TEST(Projects, MembersSetTempoAndMetreWhileTheOwnerKeepsTheRest) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    std::string id = create_project(http, ada);
    join(http, id, ada, bo);
    std::string path = fmt::format("/projects/{}", id);

    struct Case {
        const char* who;
        HttpJson change;
        int status;
    };
    // Bo's mixed body, bpm 100 with a name, is refused whole, so bpm stays 96. Changing
    // sample_rate to another value gets 400 even from the owner, while resending the same 48000 is
    // accepted. Ada's bpm 100 with a bad metre is also refused whole. A null description is
    // accepted.
    const Case cases[] = {
        {"bo", {{"bpm", 96}}, 200},
        {"bo", {{"time_sig", "3/4"}}, 200},
        {"bo", {{"name", "Mine now"}}, 403},
        {"bo", {{"description", "x"}}, 403},
        {"bo", {{"genre", "x"}}, 403},
        {"bo", {{"key_signature", "x"}}, 403},
        {"bo", {{"allow_collaborator_flac", true}}, 403},
        {"bo", {{"bpm", 100}, {"name", "Mine now"}}, 403},
        {"bo", {{"sample_rate", 44100}}, 400},
        {"ada", {{"sample_rate", 44100}}, 400},
        {"ada", {{"sample_rate", 48000}}, 200},
        {"ada", {{"bpm", 100}, {"time_sig", "4/5"}}, 400},
        {"ada", {{"owner_id", bo.id}}, 400},
        {"ada", {{"name", ""}}, 400},
        {"ada", {{"name", "Second Song"}, {"description", "late night"}, {"genre", "ambient"}, {"key_signature", "D minor"},
                 {"allow_collaborator_flac", true}},
         200},
        {"ada", {{"description", nullptr}}, 200},
    };
    for (const auto& c : cases) {
        auto reply = http.patch(path, c.change, std::string(c.who) == "ada" ? ada.token : bo.token);
        EXPECT_EQ(reply.status, c.status) << c.who << " " << c.change.dump() << ": " << reply.body;
    }
    // Only the allowed changes landed; a refused request changed nothing at all.
    HttpJson project = http.get(path, bo.token).json();
    // bpm 96 and 3/4 are Bo's changes; neither refused bpm 100 landed.
    EXPECT_EQ(project["bpm"], 96);
    EXPECT_EQ(project["time_sig"], "3/4");
    EXPECT_EQ(project["sample_rate"], 48000);
    EXPECT_EQ(project["name"], "Second Song");
    // The null description from the last case reads back as an empty string, not as null.
    EXPECT_EQ(project["description"], "");
    EXPECT_EQ(project["genre"], "ambient");
    EXPECT_EQ(project["key_signature"], "D minor");
    EXPECT_EQ(project["allow_collaborator_flac"], true);
    EXPECT_EQ(project["owner_id"], ada.id);
}

// Only the owner removes members, and never the owner. A removed member loses all access,
// including through an invitation they made earlier, and the feed records the removal.
TEST(Projects, OwnerRemovesAMemberWhoThenSeesNothing) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    Person cy = sign_up(http, "cy@example.org", "Cy");
    std::string id = create_project(http, ada);
    join(http, id, ada, bo);
    join(http, id, ada, cy);
    // An invitation Bo made must not let Bo back in once removed.
    auto bos_invite = http.post(fmt::format("/projects/{}/invites", id), HttpJson::object(), bo.token);
    ASSERT_EQ(bos_invite.status, 201);
    std::string bos_code = bos_invite.json()["short_code"];

    // Members are listed with the owner first and Bo, who joined before Cy, second.
    auto members = http.get(fmt::format("/projects/{}/members", id), bo.token).json();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0]["user_id"], ada.id);
    EXPECT_EQ(members[1]["role"], "collaborator");
    EXPECT_EQ(members[1]["display_name"], "Bo");

    // A collaborator cannot remove anyone (403). The owner cannot remove herself (400). A member
    // already removed is no longer found (404).
    EXPECT_EQ(http.del(fmt::format("/projects/{}/members/{}", id, cy.id), bo.token).status, 403);
    EXPECT_EQ(http.del(fmt::format("/projects/{}/members/{}", id, ada.id), ada.token).status, 400);
    EXPECT_EQ(http.del(fmt::format("/projects/{}/members/{}", id, bo.id), ada.token).status, 204);
    EXPECT_EQ(http.del(fmt::format("/projects/{}/members/{}", id, bo.id), ada.token).status, 404);

    EXPECT_EQ(http.get(fmt::format("/projects/{}", id), bo.token).status, 404);
    EXPECT_EQ(http.get("/projects", bo.token).json(), HttpJson::array());
    // Bo's own invitation does not let him back in once he is removed.
    EXPECT_EQ(http.post(fmt::format("/invites/{}/accept", bos_code), HttpJson::object(), bo.token).status, 404);
    EXPECT_EQ(http.get(fmt::format("/projects/{}/members", id), ada.token).json().size(), 2u);

    // With limit=1 the feed gives only its newest item. The removal names the removed member, Bo,
    // not the owner who removed him.
    auto latest = http.get(fmt::format("/projects/{}/activity?limit=1", id), cy.token).json();
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0]["event_type"], "member_removed");
    EXPECT_EQ(latest[0]["user_id"], bo.id);
    EXPECT_EQ(latest[0]["user_name"], "Bo");
}

// The feed lists newest first. Each item carries the author's display name and accent colour. A
// limit cuts the newest N, and messages are checked for length and type.
TEST(Activity, MessagesAndJoinsNewestFirstWithinTheLimit) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    // The accent colour is set before Ada posts, so her message in the feed carries it.
    ASSERT_EQ(http.patch("/profile", {{"accent_color", "#ff8800"}}, ada.token).status, 200);
    std::string id = create_project(http, ada);
    join(http, id, ada, bo);
    std::string messages = fmt::format("/projects/{}/messages", id);
    ASSERT_EQ(http.post(messages, {{"text", "  first take is up "}}, ada.token).status, 201);
    ASSERT_EQ(http.post(messages, {{"text", "nice"}}, bo.token).status, 201);

    auto feed = http.get(fmt::format("/projects/{}/activity", id), ada.token);
    ASSERT_EQ(feed.status, 200) << feed.body;
    auto items = feed.json();
    // Three items, newest first: Bo's message, Ada's message and Bo's join. Creating the project
    // adds nothing to the feed.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["event_type"], "message");
    EXPECT_EQ(items[0]["payload"], (HttpJson{{"text", "nice"}}));
    EXPECT_EQ(items[0]["user_id"], bo.id);
    // The message text is stored trimmed.
    EXPECT_EQ(items[1]["payload"], (HttpJson{{"text", "first take is up"}}));
    EXPECT_EQ(items[1]["user_name"], "Ada");
    EXPECT_EQ(items[1]["user_accent_color"], "#ff8800");
    EXPECT_EQ(items[2]["event_type"], "member_joined");
    EXPECT_EQ(items[2]["user_id"], bo.id);
    EXPECT_EQ(items[2]["payload"], HttpJson::object());
    EXPECT_TRUE(items[2]["created_at"].get<std::string>().ends_with("Z"));

    // limit=2 gives exactly the first two items of the full feed.
    auto two = http.get(fmt::format("/projects/{}/activity?limit=2", id), ada.token).json();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], items[0]);
    EXPECT_EQ(two[1], items[1]);
    // 0 and 101 are refused, so the accepted limits lie within 1 to 100. Negative, non-numeric,
    // partly numeric and empty values are refused too.
    for (const char* limit : {"0", "101", "-1", "x", "5a", ""}) {
        EXPECT_EQ(http.get(fmt::format("/projects/{}/activity?limit={}", id, limit), ada.token).status, 400) << limit;
    }
    // Empty, blank, over 2000 characters, a number in place of text, and no text at all are each
    // refused. 2000 characters are accepted below.
    for (const auto& body : {HttpJson{{"text", ""}}, HttpJson{{"text", "   "}}, HttpJson{{"text", std::string(2001, 'a')}},
                             HttpJson{{"text", 5}}, HttpJson::object()}) {
        EXPECT_EQ(http.post(messages, body, bo.token).status, 400) << body.dump();
    }
    EXPECT_EQ(http.post(messages, {{"text", std::string(2000, 'a')}}, bo.token).status, 201);
}

}  // namespace
}  // namespace vorlane::test
