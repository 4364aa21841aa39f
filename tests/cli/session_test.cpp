#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/json/json.hpp"
#include "app/json/request_door.hpp"
#include "support/cli_session.hpp"
#include "support/files.hpp"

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

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// 200 KB of brackets: a parser that recursed once for each would run out of stack. Such lines
// are refused on their text, with the id when it can be read, and the session goes on.
TEST(CliSession, DeeplyNestedLinesAreRefusedAndTheSessionGoesOn) {
    const std::string deep = nested(100000);
    auto run = run_session(deep + "\n" +                                                      //
                           R"({"id":1,"cmd":"get_api_url","args":{"x":)" + deep + "}}\n" +    //
                           R"({"cmd":"get_api_url","args":{"x":)" + deep + R"(},"id":"late"})" + "\n" +
                           R"({"id":{"n":2},"cmd":"get_api_url","args":)" + deep + "}\n" +  //
                           R"({"id":3,"cmd":"get_api_url","args":{"x":)" + nested(63) + "}}\n" +
                           R"({"id":4,"cmd":"get_api_url","args":{"x":)" + nested(62) + "}}\n" +
                           R"({"id":5,"cmd":"get_api_url"})" + "\n",
                           {"API_URL=http://127.0.0.1:9/api"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 7u);
    EXPECT_EQ(run.lines[0].dump(), R"({"error":"input nested too deeply"})");
    EXPECT_EQ(run.lines[1].dump(), R"({"id":1,"error":"input nested too deeply"})");
    EXPECT_EQ(run.lines[2].dump(), R"({"id":"late","error":"input nested too deeply"})");
    // An id made of objects is not read from a line that cannot be parsed.
    EXPECT_EQ(run.lines[3].dump(), R"({"error":"input nested too deeply"})");
    // The request, its arguments and 63 arrays are 65 levels; one array fewer is still taken.
    EXPECT_EQ(run.lines[4].dump(), R"({"id":3,"error":"input nested too deeply"})");
    EXPECT_EQ(run.lines[5].dump(), R"({"id":4,"ok":"http://127.0.0.1:9/api"})");
    EXPECT_EQ(run.lines[6].dump(), R"({"id":5,"ok":"http://127.0.0.1:9/api"})");
}

// A line longer than the largest request, an import of the largest file, is read to its end
// without being kept, and answered "input too large"; the next line is answered as usual.
TEST(CliSession, OversizedLinesAreRefusedAndTheSessionGoesOn) {
    test::TempDir dir;
    test::write_text(dir / "after", "{\"id\":8,\"cmd\":\"get_api_url\"}\n");
    // The long line is made by the shell as it is read, so it never sits in a file or in memory.
    const std::string script = fmt::format(
        R"({{ printf '%s' '{{"id":7,"cmd":"import_audio_file","args":{{"fileBytes":"'; )"
        R"(head -c {} /dev/zero | tr '\0' A; printf '"}}}}\n'; cat; }} | exec "$0" session)",
        kMaxRequestBytes);
    const auto process = test::run({"/bin/sh", "-c", script, VORLANE_CLI_PATH},
                                   {.input = dir / "after", .env = {"API_URL=http://127.0.0.1:9/api"}});
    EXPECT_EQ(process.status, 0) << process.err;
    EXPECT_EQ(process.out,
              "{\"id\":7,\"error\":\"input too large\"}\n"
              "{\"id\":8,\"ok\":\"http://127.0.0.1:9/api\"}\n");
}

}  // namespace
}  // namespace vorlane
