// Musician profiles: editing one's own, viewing others', photos and credits.
#include "server/tests/server_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace vorlane::test {
namespace {

// Every field a profile edit accepts, set to a non-null value. Tests compare later reads against
// it field by field; it has no photo_url, because a photo is set by upload rather than by PATCH.
const HttpJson full_profile{
    {"display_name", "Ada L."},      {"accent_color", "#3b82f6"},
    {"full_legal_name", "Augusta Ada King"}, {"location", "London"},
    {"bio", "Keys and strange machines."}, {"primary_instrument", "Keys"},
    {"additional_instruments", {"Synth", "Piano"}}, {"roles", {"Producer", "Composer"}},
    {"ipn", "IPN-1"},                {"isni", "0000 0001 2345 6789"},
    {"ipi", "00123456789"},
};

// Three steps: the profile as sign-up leaves it, a PATCH of every field, then a partial PATCH. The
// last one shows that null clears a field, that an empty string clears one too, and that a field
// left out of the body keeps its value.
TEST(Profiles, NullClearsAFieldAndAnAbsentOneIsKept) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");

    auto fresh = http.get("/profile", ada.token);
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    // Only display_name is set at sign-up, from the name sign_up passed. Every other scalar reads
    // as null, and the two lists read as empty arrays rather than null.
    EXPECT_EQ(fresh.json(), (HttpJson{{"display_name", "Ada"}, {"accent_color", nullptr}, {"photo_url", nullptr},
                                     {"full_legal_name", nullptr}, {"location", nullptr}, {"bio", nullptr},
                                     {"primary_instrument", nullptr}, {"additional_instruments", HttpJson::array()},
                                     {"roles", HttpJson::array()}, {"ipn", nullptr}, {"isni", nullptr}, {"ipi", nullptr}}));

    auto saved = http.patch("/profile", full_profile, ada.token);
    ASSERT_EQ(saved.status, 200) << saved.body;
    // No photo has been uploaded, so the read shows photo_url as null. It is added here because
    // full_profile does not carry it.
    HttpJson expected = full_profile;
    expected["photo_url"] = nullptr;
    auto read = http.get("/profile", ada.token).json();
    // Checked one field at a time, so a failure names the field. Fields that are in the read but
    // not in `expected` are not checked.
    for (const auto& [name, value] : expected.items()) EXPECT_EQ(read[name], value) << name;
    // The display name is the account's: the authentication service shows the new one.
    EXPECT_EQ(http.get("/auth/user", ada.token).json()["user_metadata"]["display_name"], "Ada L.");

    // Three ways of clearing a field. Both null and "" for a string read back as null, while null
    // for a list reads back as an empty array.
    ASSERT_EQ(http.patch("/profile", {{"bio", nullptr}, {"location", ""}, {"roles", nullptr}}, ada.token).status, 200);
    read = http.get("/profile", ada.token).json();
    EXPECT_EQ(read["bio"], nullptr);
    EXPECT_EQ(read["location"], nullptr);
    EXPECT_EQ(read["roles"], HttpJson::array());
    // Every field missing from the partial PATCH still holds what full_profile set.
    for (const char* kept : {"display_name", "accent_color", "full_legal_name", "primary_instrument",
                             "additional_instruments", "ipn", "isni", "ipi"}) {
        EXPECT_EQ(read[kept], full_profile[kept]) << kept;
    }
}

// Each body is sent to a profile that is already full, and each is expected to be refused with
// 400. A single read at the end then shows that none of them changed anything.
TEST(Profiles, RefusedEditsChangeNothing) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    ASSERT_EQ(http.patch("/profile", full_profile, ada.token).status, 200);
    // The limits are shown by their first refused value: a display name of 101 characters, a bio
    // of 2001 and 33 additional instruments. A blank display name is refused, as are email and
    // photo_key, which this route does not edit. The bio and photo_key cases also carry a valid
    // location, "Paris".
    const HttpJson refused[] = {
        {{"display_name", nullptr}},
        {{"display_name", "   "}},
        {{"display_name", std::string(101, 'a')}},
        {{"bio", std::string(2001, 'a')}, {"location", "Paris"}},
        {{"accent_color", 12}},
        {{"roles", "Producer"}},
        {{"roles", {"Producer", 3}}},
        {{"roles", {""}}},
        {{"additional_instruments", HttpJson(std::vector<std::string>(33, "Guitar"))}},
        {{"email", "new@example.org"}},
        {{"location", "Paris"}, {"photo_key", "photos/someone/else"}},
    };
    for (const auto& body : refused) {
        EXPECT_EQ(http.patch("/profile", body, ada.token).status, 400) << body.dump();
    }
    auto read = http.get("/profile", ada.token).json();
    // If a refused body had been applied in part, "Paris" would show here in place of "London".
    for (const auto& [name, value] : full_profile.items()) EXPECT_EQ(read[name], value) << name;
    // The same PATCH without a token is answered 401, not 400.
    EXPECT_EQ(http.patch("/profile", {{"bio", "x"}}).status, 401);
}

// A presigned upload address, a PUT to it and the photo read back through the profile, a profile
// view and the member list.
TEST(Profiles, PhotoUploadedToItsPresignedAddressIsServedBack) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    std::string project = create_project(http, ada);
    join(http, project, ada, bo);

    auto address = http.post("/profile/photo-upload-url", HttpJson::object(), ada.token);
    ASSERT_EQ(address.status, 200) << address.body;
    std::string upload_url = address.json()["upload_url"];
    std::string key = address.json()["photo_key"];
    // Each photo key lies under photos/<the user's id>/. A second request gets a new key, so one
    // upload address cannot overwrite another.
    EXPECT_TRUE(key.starts_with(fmt::format("photos/{}/", ada.id))) << key;
    EXPECT_NE(http.post("/profile/photo-upload-url", HttpJson::object(), ada.token).json()["photo_key"], key);

    // The length, 16, is passed explicitly because the literal holds NUL bytes, and building from
    // a bare char pointer would stop at the first one.
    std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    // 300 filler bytes; the char cast wraps once i*7 passes the char range. The body is 16 + 300 =
    // 316 bytes.
    for (int i = 0; i < 300; ++i) png += static_cast<char>(i * 7);
    // The PUT goes straight to the presigned address with no bearer token; the address alone
    // permits the write.
    auto stored = http.send("PUT", upload_url, png, {{"Content-Type", "image/png"}});
    ASSERT_EQ(stored.status, 200) << stored.body;

    // The server is never told that the upload finished, yet the profile read right after it
    // already gives an address that serves the bytes.
    std::string photo_url = http.get("/profile", ada.token).json()["photo_url"];
    auto photo = http.send("GET", photo_url);
    ASSERT_EQ(photo.status, 200) << photo.body;
    EXPECT_EQ(photo.body, png);
    // Others see the same photo on the profile and in the member list.
    std::string seen = http.get(fmt::format("/profiles/{}", ada.id), bo.token).json()["photo_url"];
    EXPECT_EQ(http.send("GET", seen).body, png);
    // Two members: Ada, the owner, is listed first with her photo, and Bo, who has none, second
    // with null.
    auto members = http.get(fmt::format("/projects/{}/members", project), bo.token).json();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(http.send("GET", members[0]["photo_url"].get<std::string>()).body, png);
    EXPECT_EQ(members[1]["photo_url"], nullptr);
}

// Credits list the projects a user belongs to, with role and counts. The viewer sees only the
// projects they share with that user, or all of them when viewing their own. Takes are written
// with SQL directly, so no upload is needed.
TEST(Profiles, CreditsShowOnlyProjectsTheViewerShares) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    Person cy = sign_up(http, "cy@example.org", "Cy");
    ASSERT_EQ(http.patch("/profile", {{"bio", "Keys"}}, ada.token).status, 200);
    std::string shared = create_project(http, ada, "Shared Song");
    std::string secret = create_project(http, ada, "Secret Song");
    join(http, shared, ada, bo);
    std::string track = http.post(fmt::format("/projects/{}/tracks", shared), {{"name", "Keys"}}, ada.token).json()["id"];
    // Three of Ada's takes in two live sessions and one outside any, and one of Bo's.
    int pass = 0;
    for (const auto& [user, session] : std::vector<std::pair<std::string, std::string>>{
             {ada.id, "'s1'"}, {ada.id, "'s1'"}, {ada.id, "'s2'"}, {ada.id, "NULL"}, {bo.id, "'s1'"}}) {
        ++pass;
        // Ada has takes 1 to 4 in sessions s1, s1, s2 and none, which gives take_count 4. Her
        // distinct sessions are s1 and s2, which gives session_count 2. Bo's take 5 in s1 counts
        // only for Bo.
        run_sql(server.data_dir(),
                fmt::format("INSERT INTO takes (id, project_id, track_id, user_id, session_id, sample_rate, upload_status, "
                            "flac_key, comp_pass, recorded_at, updated_at) VALUES ('take-{0}', '{1}', '{2}', '{3}', {4}, "
                            "48000, 'ready', 'k{0}', {0}, 0, 0)",
                            pass, shared, track, user, session));
    }

    // Bo shares only "Shared Song" with Ada, so "Secret Song" is left out. The credit carries
    // Ada's role there, which is owner.
    auto seen_by_bo = http.get(fmt::format("/profiles/{}/credits", ada.id), bo.token);
    ASSERT_EQ(seen_by_bo.status, 200) << seen_by_bo.body;
    EXPECT_EQ(seen_by_bo.json(), (HttpJson::array({{{"project_id", shared}, {"project_name", "Shared Song"}, {"role", "owner"},
                                                    {"session_count", 2}, {"take_count", 4}}})));
    // Ada sees both of her projects, and "Secret Song" is credited even though it has no takes.
    auto own = http.get(fmt::format("/profiles/{}/credits", ada.id), ada.token).json();
    ASSERT_EQ(own.size(), 2u);
    std::map<std::string, int> takes_by_project;
    for (const auto& credit : own) takes_by_project[credit["project_id"].get<std::string>()] = credit["take_count"].get<int>();
    EXPECT_EQ(takes_by_project, (std::map<std::string, int>{{shared, 4}, {secret, 0}}));
    // Bo's credits, as Ada sees them: the shared project as a collaborator, with his single take.
    auto bos = http.get(fmt::format("/profiles/{}/credits", bo.id), ada.token).json();
    ASSERT_EQ(bos.size(), 1u);
    EXPECT_EQ(bos[0]["role"], "collaborator");
    EXPECT_EQ(bos[0]["take_count"], 1);
    // Cy shares no project with Ada, so the answer is an empty list, not an error.
    EXPECT_EQ(http.get(fmt::format("/profiles/{}/credits", ada.id), cy.token).json(), HttpJson::array());

    // A profile itself is open to any signed-in user, and to nobody signed out.
    auto viewed = http.get(fmt::format("/profiles/{}", ada.id), cy.token);
    ASSERT_EQ(viewed.status, 200);
    EXPECT_EQ(viewed.json()["bio"], "Keys");
    EXPECT_EQ(http.get(fmt::format("/profiles/{}", ada.id)).status, 401);
    // An id the test never created gives 404, both for the profile and for its credits.
    EXPECT_EQ(http.get("/profiles/5b1f4c52-8d7e-4a43-9a55-3b5c3f1a0e11", cy.token).status, 404);
    EXPECT_EQ(http.get("/profiles/5b1f4c52-8d7e-4a43-9a55-3b5c3f1a0e11/credits", cy.token).status, 404);
}

}  // namespace
}  // namespace vorlane::test
