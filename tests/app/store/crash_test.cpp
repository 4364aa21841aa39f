// A session saving takes is killed at random moments; every save that answered must survive.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/store/store.hpp"
#include "support/store_test.hpp"

extern char** environ;

namespace vorlane::test {
namespace {

constexpr int kKills = 220;
constexpr int kRequestsPerRun = 40;
constexpr int kTakeIds = 48;  // ids come round again, so saves also replace takes
constexpr int kLatestKillMs = 20;  // after the first answer; a save takes a few milliseconds

struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output
};

// The session's environment is ours with XDG_CONFIG_HOME set to `config_home`.
Child start_session(const fs::path& config_home) {
    std::vector<std::string> variables{"XDG_CONFIG_HOME=" + config_home.string()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("XDG_CONFIG_HOME=")) variables.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = VORLANE_CLI_PATH;
    std::string command = "session";
    char* argv[] = {program.data(), command.data(), nullptr};
    Child child;
    if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child.in = in[1];
    child.out = out[0];
    return child;
}

// Reads into `text` until it holds a whole line; false at the end of the output or after 20 s.
bool read_first_line(int fd, std::string& text) {
    char buffer[65536];
    while (text.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20000) <= 0) return false;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void read_rest(int fd, std::string& text) {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
}

Json save_request(uint64_t sequence) {
    return {{"id", sequence},
            {"cmd", "save_local_take"},
            {"args",
             {{"projectId", "crash"},
              {"takeId", fmt::format("take-{}", sequence % kTakeIds)},
              {"trackId", fmt::format("track-{}", sequence % 3)},
              {"wavPath", "/nowhere/take.wav"},
              {"startFrame", sequence},
              {"durationFrames", 48000},
              {"sampleRate", 48000},
              {"projectName", "Crash"},
              {"trackName", "Track"},
              {"trackNumber", 1},
              {"bpm", 120},
              {"beatsPerBar", 4},
              {"channels", 1},
              {"peaks", {0.25, 0.5, 0.75, 1.0}}}}};
}

TEST(ManifestCrash, EverySaveThatAnsweredSurvivesAKillAtAnyMoment) {
    TempDir home;
    Store store(home.path() / "Vorlane");  // where the sessions' store lies
    ::signal(SIGPIPE, SIG_IGN);
    auto project = *ProjectId::parse("crash");
    auto tmp = store.manifest_path(project);
    tmp += ".tmp";

    auto seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> kill_after_us(0, kLatestKillMs * 1000);

    std::map<std::string, uint64_t> answered;  // take id → newest start frame whose save answered
    uint64_t sequence = 0;
    int saves_answered = 0;
    int kills_inside_a_save = 0;  // the temporary file was left behind
    for (int kill = 0; kill < kKills; ++kill) {
        Child child = start_session(home.path());
        ASSERT_GT(child.pid, 0);
        std::string requests;
        for (int i = 0; i < kRequestsPerRun; ++i) requests += save_request(++sequence).dump() + "\n";
        ASSERT_EQ(::write(child.in, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
        // Killing before the first save would prove nothing: wait until saving is under way.
        std::string output;
        bool saving = read_first_line(child.out, output);
        if (saving) std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us(random)));
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        ::close(child.in);
        read_rest(child.out, output);
        ::close(child.out);
        ASSERT_TRUE(saving) << "the session answered nothing";

        // Only whole lines are answers; a line cut off by the kill does not count as one.
        for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            Json answer = Json::parse(output.substr(start, end - start));
            ASSERT_TRUE(answer.contains("ok")) << answer.dump();
            auto frame = answer["ok"]["start_frame"].get<uint64_t>();
            auto& newest = answered[answer["ok"]["take_id"].get<std::string>()];
            newest = std::max(newest, frame);
            ++saves_answered;
        }
        // A temporary file left behind shows the kill came inside a save; removing it does not
        // change what loads, and keeps the count to this run.
        if (fs::remove(tmp)) ++kills_inside_a_save;

        testing::internal::CaptureStderr();
        auto manifest = store.load_manifest(project);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("corrupt"), std::string::npos) << "after kill " << kill << ": " << log;
        std::map<std::string, uint64_t> stored;
        for (const auto& take : manifest.takes) stored[take.take_id] = take.start_frame;
        EXPECT_EQ(stored.size(), manifest.takes.size()) << "a take id appears twice";
        for (const auto& [take_id, frame] : answered) {
            auto it = stored.find(take_id);
            ASSERT_NE(it, stored.end()) << "after kill " << kill << " the manifest lost " << take_id;
            ASSERT_GE(it->second, frame) << "after kill " << kill << " " << take_id << " went back in time";
        }
    }
    RecordProperty("saves_answered", saves_answered);
    RecordProperty("kills_inside_a_save", kills_inside_a_save);
    std::cout << saves_answered << " saves answered, " << kills_inside_a_save << " kills inside a save\n";
    // Kills that never land between writing the temporary file and renaming it would miss the
    // moment that matters.
    EXPECT_GT(kills_inside_a_save, 0);
}

}  // namespace
}  // namespace vorlane::test
