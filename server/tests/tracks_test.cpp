// A project's tracks and its shared mixer state.
#include "server/tests/server_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

namespace vorlane::test {
namespace {

// Collects the tracks' names in list order, so comparisons also check ordering.
std::vector<std::string> names_of(const HttpJson& tracks) {
    std::vector<std::string> names;
    for (const auto& track : tracks) names.push_back(track["name"].get<std::string>());
    return names;
}

TEST(Tracks, AddListAndRenameKeepTheirOrder) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    Person cy = sign_up(http, "cy@example.org", "Cy");
    std::string project = create_project(http, ada);
    join(http, project, ada, bo);
    std::string tracks = fmt::format("/projects/{}/tracks", project);

    // A new project lists an empty array, not null or an object.
    EXPECT_EQ(http.get(tracks, ada.token).json(), HttpJson::array());
    // The engine parses track ids: they are lower-case version-4 UUIDs.
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::vector<std::string> ids;
    // Any member may add tracks, and the list keeps creation order whoever added them.
    for (const auto& [who, name] : {std::pair{ada, "Drums"}, std::pair{bo, "Bass"}, std::pair{ada, "Keys"}}) {
        auto added = http.post(tracks, {{"name", name}}, who.token);
        ASSERT_EQ(added.status, 201) << added.body;
        EXPECT_EQ(added.json()["name"], name);
        ids.push_back(added.json()["id"].get<std::string>());
        EXPECT_TRUE(std::regex_match(ids.back(), uuid_v4)) << ids.back();
    }
    EXPECT_EQ(names_of(http.get(tracks, bo.token).json()), (std::vector<std::string>{"Drums", "Bass", "Keys"}));

    // Renaming keeps the track's position and id.
    ASSERT_EQ(http.patch(fmt::format("/tracks/{}", ids[1]), {{"name", "Upright Bass"}}, bo.token).status, 200);
    auto listed = http.get(tracks, ada.token).json();
    EXPECT_EQ(names_of(listed), (std::vector<std::string>{"Drums", "Upright Bass", "Keys"}));
    EXPECT_EQ(listed[1]["id"], ids[1]);

    // An empty name, a 201-character name, a non-string name and a missing name are all refused
    // with 400, on both create and rename.
    for (const auto& bad : {HttpJson{{"name", ""}}, HttpJson{{"name", std::string(201, 'x')}}, HttpJson{{"name", 3}},
                            HttpJson::object()}) {
        EXPECT_EQ(http.post(tracks, bad, ada.token).status, 400) << bad.dump();
        EXPECT_EQ(http.patch(fmt::format("/tracks/{}", ids[0]), bad, ada.token).status, 400) << bad.dump();
    }
    // Outsiders cannot tell a track exists.
    EXPECT_EQ(http.patch(fmt::format("/tracks/{}", ids[0]), {{"name", "Mine"}}, cy.token).status, 404);
    EXPECT_EQ(http.del(fmt::format("/tracks/{}", ids[0]), cy.token).status, 404);
    EXPECT_EQ(http.post(tracks, {{"name", "Mine"}}, cy.token).status, 404);
    // An id that is not a track is 404 even for a member.
    EXPECT_EQ(http.patch("/tracks/not-a-track", {{"name", "x"}}, ada.token).status, 404);
    // None of the refused requests changed the list.
    EXPECT_EQ(names_of(http.get(tracks, ada.token).json()), (std::vector<std::string>{"Drums", "Upright Bass", "Keys"}));
}

TEST(Tracks, OnlyTheOwnerDeletesAndTheVaultKeepsTheName) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    std::string project = create_project(http, ada);
    join(http, project, ada, bo);
    std::string tracks = fmt::format("/projects/{}/tracks", project);
    std::vector<std::string> ids;
    for (const char* name : {"Drums", "Bass", "Keys"}) {
        ids.push_back(http.post(tracks, {{"name", name}}, ada.token).json()["id"].get<std::string>());
    }

    // Bo is a member and can see the track, so his refusal is 403, unlike an outsider's 404.
    auto refused = http.del(fmt::format("/tracks/{}", ids[1]), bo.token);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(http.get(tracks, ada.token).json().size(), 3u);

    EXPECT_EQ(http.del(fmt::format("/tracks/{}", ids[1]), ada.token).status, 204);
    // After a delete the track acts as unknown: deleting again and renaming both give 404.
    EXPECT_EQ(http.del(fmt::format("/tracks/{}", ids[1]), ada.token).status, 404);
    EXPECT_EQ(http.patch(fmt::format("/tracks/{}", ids[1]), {{"name", "Back"}}, ada.token).status, 404);
    // Members can still add tracks, and the new one goes at the end of the list.
    ASSERT_EQ(http.post(tracks, {{"name", "Vocals"}}, bo.token).status, 201);
    EXPECT_EQ(names_of(http.get(tracks, bo.token).json()), (std::vector<std::string>{"Drums", "Keys", "Vocals"}));

    // The deleted track's row stays, so takes recorded on it keep their track name.
    std::string kept = fmt::format("SELECT name FROM tracks WHERE id = '{}' AND deleted_at IS NOT NULL", ids[1]);
    // query_text reads the server's database straight from its data folder.
    EXPECT_EQ(query_text(server.data_dir(), kept), "Bass");
}

TEST(SharedState, RoundTripsAnyObjectUpTo64KiB) {
    ServerProcess server;
    HttpClient http(server.url());
    Person ada = sign_up(http, "ada@example.org", "Ada");
    Person bo = sign_up(http, "bo@example.org", "Bo");
    Person cy = sign_up(http, "cy@example.org", "Cy");
    std::string project = create_project(http, ada);
    join(http, project, ada, bo);
    std::string path = fmt::format("/projects/{}/shared-state", project);

    // Before any PUT, members read an empty object.
    auto empty = http.get(path, bo.token);
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json(), HttpJson::object());

    HttpJson state{{"clickOn", true}, {"masterVolume", 0.75}, {"mutedTracks", {"a", "b"}},
                   {"trackVolumes", {{"a", 1.5}}}, {"loopStartFrame", 96000}, {"waveformZoom", nullptr}};
    ASSERT_EQ(http.put(path, state, ada.token).status, 204);
    EXPECT_EQ(http.get(path, bo.token).json(), state);
    HttpJson later{{"clickOn", false}};
    // A PUT replaces the whole state, so only clickOn remains afterwards.
    ASSERT_EQ(http.put(path, later, bo.token).status, 204);
    EXPECT_EQ(http.get(path, ada.token).json(), later);

    // Exactly 64 KiB is stored; one byte more is refused and the stored state stays.
    HttpJson largest{{"pad", std::string(64 * 1024 - 10, 'x')}};
    // {"pad":""} is 10 bytes, so 65526 x's make exactly 65536 bytes.
    ASSERT_EQ(largest.dump().size(), 64u * 1024);
    ASSERT_EQ(http.put(path, largest, ada.token).status, 204);
    EXPECT_EQ(http.get(path, ada.token).json(), largest);
    // One more x makes 65537 bytes, which is refused with 413.
    HttpJson too_large{{"pad", std::string(64 * 1024 - 9, 'x')}};
    EXPECT_EQ(http.put(path, too_large, ada.token).status, 413);
    // Valid JSON that is not an object is refused with 400.
    for (const auto& body : {HttpJson::array({1, 2}), HttpJson("text"), HttpJson(3)}) {
        EXPECT_EQ(http.put(path, body, ada.token).status, 400) << body.dump();
    }
    auto headers = Headers{{"Authorization", fmt::format("Bearer {}", ada.token)}, {"Content-Type", "application/json"}};
    // The malformed body is sent raw, because put would serialize a valid value.
    EXPECT_EQ(http.send("PUT", path, "{\"clickOn\": tru", headers).status, 400);
    // None of the refused writes touched the stored state.
    EXPECT_EQ(http.get(path, ada.token).json(), largest);

    // Outsiders get 404 for both reading and writing.
    EXPECT_EQ(http.put(path, later, cy.token).status, 404);
    EXPECT_EQ(http.get(path, cy.token).status, 404);
}

}  // namespace
}  // namespace vorlane::test
