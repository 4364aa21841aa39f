// `list_audio_devices` through `vorlane-cli session`, as a script would call it.
#include <gtest/gtest.h>

#include <string>

#include "support/cli_session.hpp"
#include "support/jack_server.hpp"
#include "support/jack_test.hpp"

namespace vorlane {
namespace {

// One session with `requests` on its standard input; its standard output as lines.
std::string run_session(const std::string& requests) {
    std::string out;
    for (const auto& line : test::run_session(requests).lines) out += line.dump() + "\n";
    return out;
}

constexpr const char* kRequest = R"({"id":1,"cmd":"list_audio_devices","args":{}})"
                                  "\n";

TEST(CliListAudioDevices, AnswersEmptyListsWithoutAnyDevice) {
    if (test::has_sound_card()) {
        GTEST_SKIP() << "this machine has a sound card";
    }
    test::NoJackServer no_server;
    EXPECT_EQ(run_session(kRequest), R"({"id":1,"ok":{"inputs":[],"outputs":[]}})"
                                     "\n");
}

class CliListAudioDevicesOnJack : public test::JackTest {};

TEST_F(CliListAudioDevicesOnJack, ListsTheServersDevices) {
    if (test::has_sound_card()) {
        GTEST_SKIP() << "this machine's sound card would be listed too";
    }
    const std::string devices = R"([{"id":"system","name":"system","is_default":true,"channel_count":2},)"
                                R"({"id":"loopback","name":"loopback","is_default":false,"channel_count":2}])";
    // Twice in one session: each call lists through a backend of its own.
    EXPECT_EQ(run_session(std::string(kRequest) + kRequest),
              R"({"id":1,"ok":{"inputs":)" + devices + R"(,"outputs":)" + devices + "}}\n" +
                  R"({"id":1,"ok":{"inputs":)" + devices + R"(,"outputs":)" + devices + "}}\n");
}

}  // namespace
}  // namespace vorlane
