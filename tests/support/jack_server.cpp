#include "support/jack_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace vorlane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Starts `args` with stdout and stderr going to `output` (or nowhere); -1 on failure.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& output) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a tool to its end; its exit status, or -1 when it could not run.
int run(const std::vector<std::string>& args) {
    pid_t pid = spawn(args, "/dev/null");
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) {
        out += (out.empty() ? "" : " ") + arg;
    }
    return out;
}

std::expected<void, std::string> run_tool(const std::vector<std::string>& args) {
    int status = run(args);
    if (status != 0) {
        return std::unexpected(joined(args) + " failed with status " + std::to_string(status));
    }
    return {};
}

// Whether jackd ended; reaps it when it did.
bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

JackServerVariable::JackServerVariable(const std::string& name) {
    if (const char* value = std::getenv("JACK_DEFAULT_SERVER")) {
        previous_ = value;
    }
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

JackServerVariable::~JackServerVariable() {
    if (previous_) {
        setenv("JACK_DEFAULT_SERVER", previous_->c_str(), 1);
    } else {
        unsetenv("JACK_DEFAULT_SERVER");
    }
}

std::expected<std::unique_ptr<JackServer>, std::string> JackServer::start(Options options) {
    std::string name = unique_server_name();
    std::filesystem::path log = std::filesystem::temp_directory_path() / (name + ".log");
    std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name,   "-L", std::to_string(options.loopback_channels),
                                     "-d",    "dummy",         "-r", "48000", "-p", "512",
                                     "-C",    "2",             "-P", "2"};
    pid_t pid = spawn(args, log);
    if (pid < 0) {
        return std::unexpected("could not start " + joined(args));
    }
    std::unique_ptr<JackServer> server(new JackServer(name, pid, log));
    // Generous: the machine may be busy, and a first start also creates JACK's shared memory.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (exited(pid)) {
            server->pid_ = -1;
            return std::unexpected(joined(args) + " exited:\n" + read_file(log));
        }
        if (run({"jack_wait", "-s", name, "-w", "-t", "2"}) == 0) {
            return server;
        }
    }
    return std::unexpected(joined(args) + " did not take clients within 60 s:\n" + read_file(log));
}

JackServer::JackServer(std::string name, pid_t pid, std::filesystem::path log)
    : name_(std::move(name)), pid_(pid), log_(std::move(log)), variable_(name_) {}

JackServer::~JackServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        bool gone = exited(pid_);
        while (!gone && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gone = exited(pid_);
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
}

std::expected<void, std::string> JackServer::connect(const std::string& from, const std::string& to) const {
    return run_tool({"jack_connect", "-s", name_, from, to});
}

std::expected<void, std::string> JackServer::disconnect(const std::string& from, const std::string& to) const {
    return run_tool({"jack_disconnect", "-s", name_, from, to});
}

NoJackServer::NoJackServer() : variable_(unique_server_name()) {}

std::string unique_server_name() {
    static std::atomic<int> counter{0};
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return "vorlane-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(micros % 1000000000);
}

bool has_sound_card() {
    std::string cards = read_file("/proc/asound/cards");
    return !cards.empty() && cards.find("no soundcards") == std::string::npos;
}

}  // namespace vorlane::testing
