// Sessions saving takes into one project are killed at random moments; every save that answered
// must survive, and every recording asked for must end in the project.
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
#include "support/cli_session.hpp"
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

// Sessions saving into one project at once, each with takes of its own: a recording moved
// into the project under a take id used once, and a take without a file under an id that comes
// round again, so saves also replace takes.
constexpr int kSessions = 3;
constexpr const char* kProjectId = "crash";

struct Request {
    std::string take_id;
    uint64_t start_frame = 0;
    std::string wav_path;
    std::string line;
};

Request save_request(int session, uint64_t sequence, const fs::path& recording_dir) {
    Request r;
    r.start_frame = sequence;
    if (sequence % 2 == 0) {
        r.take_id = fmt::format("s{}-rec-{}", session, sequence);
        r.wav_path = (recording_dir / fmt::format("{}.wav", r.take_id)).string();
        write_text(r.wav_path, fmt::format("RIFF audio of {}", r.take_id));
    } else {
        r.take_id = fmt::format("s{}-take-{}", session, sequence % kTakeIds);
        r.wav_path = "/nowhere/take.wav";
    }
    Json request = {{"id", sequence},
                    {"cmd", "save_local_take"},
                    {"args",
                     {{"projectId", kProjectId},
                      {"takeId", r.take_id},
                      {"trackId", fmt::format("track-{}", session)},
                      {"wavPath", r.wav_path},
                      {"startFrame", sequence},
                      {"durationFrames", 48000},
                      {"sampleRate", 48000},
                      {"projectName", "Crash"},
                      {"trackName", fmt::format("Track {}", session)},
                      {"trackNumber", session},
                      {"bpm", 120},
                      {"beatsPerBar", 4},
                      {"channels", 1},
                      {"peaks", {0.25, 0.5, 0.75, 1.0}}}}};
    r.line = request.dump() + "\n";
    return r;
}

// Whole lines only: a line cut off by the kill is no answer.
std::vector<Json> answers_in(const std::string& output) {
    std::vector<Json> answers;
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        answers.push_back(Json::parse(output.substr(start, end - start)));
    }
    return answers;
}

// Every session is killed at a random moment while they save at once; what was not answered
// is asked again in the next run, as a script would. Every save that answered survives, every
// recording ends in the project, and a kill inside a save loses nothing of the others'.
TEST(ManifestCrash, EverySaveThatAnsweredSurvivesKillsOfSessionsSavingAtOnce) {
    TempDir home;
    Store store(home.path() / "Vorlane");  // where the sessions' store lies
    ::signal(SIGPIPE, SIG_IGN);
    auto project = *ProjectId::parse(kProjectId);
    auto recording_dir = store.project_recording_dir(project);
    fs::create_directories(recording_dir);

    auto seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> kill_after_us(0, kLatestKillMs * 1000);

    std::map<std::string, uint64_t> answered;  // take id → newest start frame whose save answered
    std::vector<std::vector<Request>> pending(kSessions);  // asked, not answered, in order
    uint64_t sequence = 0;
    int saves_answered = 0;
    int kills_inside_a_save = 0;  // a temporary file was left behind
    auto check_manifest = [&](const std::string& when) {
        testing::internal::CaptureStderr();
        auto manifest = store.load_manifest(project);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("corrupt"), std::string::npos) << when << ": " << log;
        EXPECT_TRUE(manifest.damage.problems.empty()) << when;
        std::map<std::string, const LocalTake*> stored;
        for (const auto& take : manifest.takes) stored[take.take_id] = &take;
        EXPECT_EQ(stored.size(), manifest.takes.size()) << when << ": a take id appears twice";
        for (const auto& [take_id, frame] : answered) {
            auto it = stored.find(take_id);
            ASSERT_NE(it, stored.end()) << when << " the manifest lost " << take_id;
            ASSERT_GE(it->second->start_frame, frame) << when << " " << take_id << " went back in time";
            if (take_id.find("-rec-") != std::string::npos) {
                EXPECT_EQ(read_text(it->second->wav_path), "RIFF audio of " + take_id) << when;
            }
        }
    };

    for (int kill = 0; kill < kKills / kSessions; ++kill) {
        std::vector<Child> children;
        for (int s = 0; s < kSessions; ++s) {
            while (pending[s].size() < static_cast<size_t>(kRequestsPerRun)) pending[s].push_back(save_request(s, ++sequence, recording_dir));
            children.push_back(start_session(home.path()));
            ASSERT_GT(children.back().pid, 0);
        }
        for (int s = 0; s < kSessions; ++s) {
            std::string requests;
            for (const auto& r : pending[s]) requests += r.line;
            ASSERT_EQ(::write(children[s].in, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
        }
        // Killing before the first save would prove nothing: wait until saving is under way.
        std::vector<std::string> outputs(kSessions);
        bool saving = read_first_line(children[0].out, outputs[0]);
        if (saving) std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us(random)));
        for (auto& child : children) ::kill(child.pid, SIGKILL);
        for (int s = 0; s < kSessions; ++s) {
            ::waitpid(children[s].pid, nullptr, 0);
            ::close(children[s].in);
            read_rest(children[s].out, outputs[s]);
            ::close(children[s].out);
        }
        ASSERT_TRUE(saving) << "the session answered nothing";

        for (int s = 0; s < kSessions; ++s) {
            for (const auto& answer : answers_in(outputs[s])) {
                ASSERT_TRUE(answer.contains("ok")) << answer.dump();
                const auto& take_id = answer["ok"]["take_id"].get<std::string>();
                auto& newest = answered[take_id];
                newest = std::max(newest, answer["ok"]["start_frame"].get<uint64_t>());
                std::erase_if(pending[s], [&](const Request& r) { return r.start_frame == answer["id"].get<uint64_t>(); });
                ++saves_answered;
            }
        }
        for (const auto& entry : fs::directory_iterator(home.path() / "Vorlane")) {
            if (entry.path().filename().string().find(".json.tmp.") != std::string::npos) ++kills_inside_a_save;
        }
        check_manifest(fmt::format("after kill {}", kill));
    }

    // Asked once more without a kill, every request is answered, the interrupted ones included.
    for (int s = 0; s < kSessions; ++s) {
        std::string requests;
        for (const auto& r : pending[s]) requests += r.line;
        auto run = run_session(requests, {"XDG_CONFIG_HOME=" + home.path().string()});
        ASSERT_EQ(run.lines.size(), pending[s].size()) << run.err;
        for (size_t i = 0; i < run.lines.size(); ++i) {
            ASSERT_TRUE(run.lines[i].contains("ok")) << run.lines[i].dump();
            answered[pending[s][i].take_id] = std::max(answered[pending[s][i].take_id], pending[s][i].start_frame);
        }
    }
    check_manifest("at the end");
    for (const auto& entry : fs::directory_iterator(recording_dir)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " was left outside the project's takes";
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
