#include "support/jack_server.hpp"

#include "audio/device/jack_connection.hpp"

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

namespace vorlane::test {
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

// Runs a tool to its end with its output going to `output`; its exit status, or -1
// when it could not run.
int run_into(const std::vector<std::string>& args, const std::filesystem::path& output) {
    pid_t pid = spawn(args, output);
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::vector<std::string>& args) { return run_into(args, "/dev/null"); }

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

// The ports the server lists (`jack_lsp`), one name a line; empty when it cannot be asked.
std::string list_ports(const std::string& server) {
    auto listing = std::filesystem::temp_directory_path() / (server + ".ports");
    std::error_code ignored;
    std::filesystem::remove(listing, ignored);
    run_into({"jack_lsp", "-s", server}, listing);
    std::string ports = read_file(listing);
    std::filesystem::remove(listing, ignored);
    return ports;
}

// The ports of the dummy driver and of the loopback client, which the server registers
// only after it starts taking clients.
std::vector<std::string> expected_ports(uint16_t loopback_channels) {
    std::vector<std::string> ports = {"system:capture_1", "system:capture_2", "system:playback_1", "system:playback_2"};
    for (uint16_t channel = 1; channel <= loopback_channels; ++channel) {
        ports.push_back("loopback:capture_" + std::to_string(channel));
        ports.push_back("loopback:playback_" + std::to_string(channel));
    }
    return ports;
}

bool has_ports(const std::string& server, const std::vector<std::string>& ports) {
    std::string listed = list_ports(server);
    for (const auto& port : ports) {
        if (listed.find(port + "\n") == std::string::npos) {
            return false;
        }
    }
    return true;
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
    std::string name = options.name.empty() ? unique_server_name() : options.name;
    std::filesystem::path log = std::filesystem::temp_directory_path() / (name + ".log");
    std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name,   "-L", std::to_string(options.loopback_channels),
                                     "-d",    "dummy",         "-r", "48000", "-p", std::to_string(options.period_frames),
                                     "-C",    "2",             "-P", "2"};
    const std::vector<std::string> ports = expected_ports(options.loopback_channels);
    // Generous: the machine may be busy, and JACK runs at most eight servers at once
    // machine-wide, so a start may have to wait for other tests' servers to stop.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (true) {
        pid_t pid = spawn(args, log);
        if (pid < 0) {
            return std::unexpected("could not start " + joined(args));
        }
        std::unique_ptr<JackServer> server(new JackServer(name, pid, log));
        while (!exited(pid)) {
            if (run({"jack_wait", "-s", name, "-w", "-t", "2"}) == 0 && has_ports(name, ports)) {
                return server;
            }
            if (Clock::now() >= deadline) {
                return std::unexpected(joined(args) + " did not start in time:\n" + read_file(log));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        server->pid_ = -1;  // exited() has reaped it
        std::string output = read_file(log);
        if (output.find("Too many servers already active") == std::string::npos || Clock::now() >= deadline) {
            return std::unexpected(joined(args) + " exited:\n" + output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

JackServer::JackServer(std::string name, pid_t pid, std::filesystem::path log)
    : name_(std::move(name)), pid_(pid), log_(std::move(log)), variable_(name_) {
    // JACK names a client's notification socket after the client alone: with every test
    // process's client called "Vorlane", processes on different servers would take each
    // other's sockets.
    set_jack_client_name(engine_client());
}

std::string JackServer::engine_client() { return "Vorlane-" + std::to_string(getpid()); }

JackServer::~JackServer() {
    if (killed_) {
        Options same_name;
        same_name.name = name_;
        static_cast<void>(start(same_name));  // registers, reclaiming the slot, and stops again
    }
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
    // JACK leaves the semaphores of clients that were still connected when the server
    // stopped (jack_sem.<uid>_<server>_<client>); they would pile up run after run.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with("jack_sem.") && file.find("_" + name_ + "_") != std::string::npos) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

void JackServer::kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    killed_ = true;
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

}  // namespace vorlane::test
