/*
 * Spawns the server binary with posix_spawn, appends its standard output and error to a log in a
 * scratch folder of its own, and learns its address from that log. start, stop and kill share pid_
 * and url_: stop and kill reap the child and set pid_ to -1, and start reuses the port in url_
 * once one is known. The destructor stops the server, then checks the whole log for query strings
 * in request lines and for every remembered secret before removing the scratch folder.
 */
#include "support/server_process.hpp"

#include "support/files.hpp"
#include "support/test_database.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <set>

namespace vorlane::test {
namespace {

// The remembered secrets are shared by the whole process and guarded by secrets_mutex; the set is
// a function-local static, built on first use.
std::mutex secrets_mutex;
std::set<std::string>& secrets() {
    static std::set<std::string> all;
    return all;
}

}  // namespace

void remember_secret(const std::string& secret) {
    std::lock_guard lock(secrets_mutex);
    secrets().insert(secret);
}

ServerProcess::ServerProcess() : ServerProcess(Options{}) {}

ServerProcess::ServerProcess(Options options) : options_(std::move(options)) {
    // The process id and a counter shared by all instances keep each scratch folder distinct, even
    // for servers created one after another in one process.
    static std::atomic<int> counter{0};
    scratch_ = std::filesystem::temp_directory_path() /
               ("vorlane-server-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(scratch_);
    data_dir_ = options_.data_dir.empty() ? scratch_ / "data" : options_.data_dir;
    log_file_ = scratch_ / "server.log";
    start();
}

ServerProcess::~ServerProcess() {
    stop();
    std::string text = log();
    // Request lines name a path, never a query string (presigned signatures, tokens).
    for (size_t at = text.find("[http] "); at != std::string::npos; at = text.find("[http] ", at + 1)) {
        std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_EQ(line.find('?'), std::string::npos) << "the server logged a query string: " << line;
    }
    {
        std::lock_guard lock(secrets_mutex);
        for (const auto& secret : secrets()) {
            EXPECT_EQ(text.find(secret), std::string::npos) << "the server logged a secret: " << secret;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

std::string ServerProcess::log() const {
    std::error_code ec;
    return std::filesystem::exists(log_file_, ec) ? read_text(log_file_) : std::string();
}

void ServerProcess::start() {
    // Only log text written after this point is searched for the marker, so a restart never
    // matches the line of an earlier run.
    size_t log_start = log().size();
    // A restarted server comes back where it was, so its clients can find it again.
    const std::string port = url_.empty() ? "0" : url_.substr(url_.rfind(':') + 1);
    std::vector<std::string> argv{VORLANE_SERVER_PATH, "--data", data_dir_.string(), "--listen", "127.0.0.1:" + port};
    auto database = database_args(data_dir_);
    argv.insert(argv.end(), database.begin(), database.end());
    argv.insert(argv.end(), options_.args.begin(), options_.args.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : options_.env) env.push_back(const_cast<char*>(entry.c_str()));
    for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error is duplicated onto the log descriptor, so both streams land in one log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

    constexpr std::string_view marker = "[server] listening on ";
    std::string found;
    bool up = wait_until([&] {
        std::string text = log().substr(log_start);
        auto at = text.find(marker);
        if (at == std::string::npos) {
            int status = 0;
            // A child that has exited without printing the marker ends the wait early; pid_
            // becomes -1 and found stays empty, which the check below reports as a failed start.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return false;
        }
        auto end = text.find('\n', at);
        // A marker whose line is not yet complete waits for the next poll, so a partly written
        // address is never taken.
        if (end == std::string::npos) return false;
        found = text.substr(at + marker.size(), end - at - marker.size());
        return true;
    });
    if (!up || found.empty()) throw std::runtime_error("vorlane-server did not start:\n" + log().substr(log_start));
    url_ = found;
}

void ServerProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int ServerProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorlane::test
