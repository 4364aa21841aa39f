// `list_audio_devices` through `vorlane-cli session`, as a script would call it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/jack_server.hpp"
#include "support/jack_test.hpp"

namespace vorlane {
namespace {

// Runs one session with `requests` on its standard input; its standard output.
std::string run_session(const std::string& requests) {
    auto input = std::filesystem::temp_directory_path() /
                 ("vorlane-cli-devices-" + std::to_string(::getpid()) + ".jsonl");
    std::ofstream(input) << requests;
    std::string command = std::string(VORLANE_CLI_PATH) + " session < " + input.string() + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        pclose(pipe);
    }
    std::filesystem::remove(input);
    return output;
}

constexpr const char* kRequest = R"({"id":1,"cmd":"list_audio_devices","args":{}})"
                                  "\n";

TEST(CliListAudioDevices, AnswersEmptyListsWithoutAnyDevice) {
    if (testing::has_sound_card()) {
        GTEST_SKIP() << "this machine has a sound card";
    }
    testing::NoJackServer no_server;
    EXPECT_EQ(run_session(kRequest), R"({"id":1,"ok":{"inputs":[],"outputs":[]}})"
                                     "\n");
}

class CliListAudioDevicesOnJack : public testing::JackTest {};

TEST_F(CliListAudioDevicesOnJack, ListsTheServersDevices) {
    if (testing::has_sound_card()) {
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
