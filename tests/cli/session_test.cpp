#include <gtest/gtest.h>

#include "app/json/json.hpp"
#include "support/cli_session.hpp"

namespace vorlane {
namespace {

using test::run_session;

TEST(CliSession, AnswersEachCommandInOrderAndEchoesIds) {
    auto run = run_session(
        "{\"cmd\":\"get_api_url\",\"args\":{}}\n"
        "{\"id\":\"a\",\"cmd\":\"pick_project_root\"}\n"
        "{\"id\":{\"n\":2},\"cmd\":\"set_track_volume\",\"args\":{\"trackId\":\"nope\",\"volume\":1}}\n"
        "{\"id\":3,\"cmd\":\"transport_play\",\"args\":null}\n",
        {"API_URL=http://127.0.0.1:9/api"});
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[0].dump(), R"({"ok":"http://127.0.0.1:9/api"})");
    // Headless, every dialog is cancelled.
    EXPECT_EQ(run.lines[1].dump(), R"({"id":"a","ok":null})");
    EXPECT_EQ(run.lines[2]["id"], Json::parse(R"({"n":2})"));
    EXPECT_EQ(run.lines[2]["error"].get<std::string>().rfind("invalid track_id: ", 0), 0u);
    EXPECT_EQ(run.lines[3].dump(), R"({"id":3,"error":"Audio engine not initialized"})");
}

TEST(CliSession, BadLinesGetAnErrorAndTheSessionGoesOn) {
    auto run = run_session(
        "not json\n"
        "[1,2]\n"
        "\n"
        "{\"id\":1,\"args\":{}}\n"
        "{\"id\":2,\"cmd\":7}\n"
        "{\"id\":3,\"sleep_ms\":-5}\n"
        "{\"cmd\":\"get_api_url\"\n"
        "{\"id\":4,\"cmd\":\"no_such_command\"}\n"
        "{\"sleep_ms\":20}\n"
        "{\"id\":5,\"cmd\":\"get_api_url\"}\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 8u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(run.lines[i].contains("error")) << run.lines[i].dump();
    }
    EXPECT_EQ(run.lines[3]["id"], 2);
    EXPECT_EQ(run.lines[6].dump(), R"({"id":4,"error":"command no_such_command not found"})");
    EXPECT_EQ(run.lines[7]["id"], 5);
    EXPECT_TRUE(run.lines[7].contains("ok"));
}

}  // namespace
}  // namespace vorlane
