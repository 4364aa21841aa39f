/*
 * Runs the command line program's session mode as a child with its three standard streams on
 * pipes, and speaks a line-based JSON protocol with it. Each request gets a fresh id and is
 * written as one line. A reader thread splits standard output into lines, hands event lines to the
 * handler, and files answers by id, waking call, which waits on the condition variable. A second
 * thread collects standard error into the log. Both threads end at end of file on their pipes,
 * which the destructor brings about by closing input and then waiting for the child or killing it.
 */
#include "support/interactive_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace vorlane::test {

InteractiveSession::InteractiveSession(const std::vector<std::string>& env, EventHandler on_event)
    : on_event_(std::move(on_event)) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the parent's ends out of the child; a child that held its own stdin
    // write end would never see end of input. The dup2 copies on 0, 1 and 2 do not carry the flag.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> argv = {VORLANE_CLI_PATH, "session"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> environment;
    // The added entries come first, so a name found twice takes its first value.
    for (const auto& e : env) environment.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
    environment.push_back(nullptr);
    int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The child's ends are closed just above, so the readers see end of file once the child exits,
    // and the child sees end of input once input_ is closed.
    input_ = in_pipe[1];
    output_ = out_pipe[0];
    errors_ = err_pipe[0];
    if (spawned != 0) throw std::runtime_error("could not start vorlane-cli session");
    // Started only after all three descriptors are stored, since both threads read them.
    reader_ = std::thread([this] { read_lines(); });
    error_reader_ = std::thread([this] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(errors_, buffer, sizeof buffer)) > 0;) {
            std::lock_guard lock(mutex_);
            log_.append(buffer, static_cast<size_t>(n));
        }
    });
}

InteractiveSession::~InteractiveSession() {
    ::close(input_);
    // A session that does not end on its own at the end of its input is stopped.
    for (int i = 0; i < 500; ++i) {
        // Polls up to 500 times at 20 ms, about 10 s, and reaps the child once it has exited.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // With the child gone, its output pipes have no writer left, so both reads return 0 and the
    // threads finish.
    reader_.join();
    error_reader_.join();
    ::close(output_);
    ::close(errors_);
}

int InteractiveSession::next_id() {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are taken under mutex_ because calls may come from several threads.
    return ++last_id_;
}

void InteractiveSession::write_line(const std::string& line) {
    // A separate lock keeps concurrent lines from interleaving without holding up the reader,
    // which needs mutex_ to file answers.
    std::lock_guard lock(write_mutex_);
    std::string out = line + "\n";
    for (size_t at = 0; at < out.size();) {
        ssize_t n = ::write(input_, out.data() + at, out.size() - at);
        if (n <= 0) return;  // the session has gone; its answers will be missing
        at += static_cast<size_t>(n);
    }
}

Json InteractiveSession::call(const std::string& command, const Json& args) {
    const int id = next_id();
    write_line(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
    std::unique_lock lock(mutex_);
    // The predicate runs under the same mutex the reader stores answers with, so an answer that
    // arrives before the wait starts is still seen.
    if (!answered_.wait_for(lock, std::chrono::seconds(20), [&] { return answers_.contains(id); })) {
        return Json{{"error", "(no answer)"}};
    }
    // The answer stays in the map after it is read.
    return answers_[id];
}

void InteractiveSession::send(const std::string& command, const Json& args) {
    const int id = next_id();
    {
        std::lock_guard lock(mutex_);
        sent_ids_.push_back(id);
    }
    write_line(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
}

std::vector<Json> InteractiveSession::failed_sends() const {
    std::lock_guard lock(mutex_);
    std::vector<Json> failed;
    for (int id : sent_ids_) {
        auto answer = answers_.find(id);
        // Sends with no answer yet are not reported.
        if (answer != answers_.end() && answer->second.contains("error")) failed.push_back(answer->second);
    }
    return failed;
}

std::string InteractiveSession::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void InteractiveSession::read_lines() {
    std::string pending;
    char buffer[65536];
    // pending carries a partial line from one read to the next.
    for (ssize_t n; (n = ::read(output_, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        // With pending "{a}\n{b", "{a}" is parsed, start becomes 4, and "{b" stays to be completed
        // by the next read.
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            // A line that is not JSON parses to a discarded value, which contains neither key and
            // is dropped.
            Json line = Json::parse(pending.substr(start, end - start), nullptr, false);
            if (line.contains("event")) {
                // The handler runs without mutex_ held, so it may call log() or failed_sends().
                if (on_event_) on_event_(line);
            } else if (line.contains("id") && line["id"].is_number_integer()) {
                const int id = line["id"].get<int>();
                std::lock_guard lock(mutex_);
                answers_[id] = std::move(line);
                answered_.notify_all();
            }
        }
        pending.erase(0, start);
    }
}

}  // namespace vorlane::test
