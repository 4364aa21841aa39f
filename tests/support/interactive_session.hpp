// `vorlane-cli session` as a long-running process the test talks to line by line, the way the
// window's interface talks to the core: requests go in while events come out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/json/json.hpp"

namespace vorlane::test {

class InteractiveSession {
public:
    // Called on the session's reader thread for each event line.
    using EventHandler = std::function<void(const Json& event)>;

    // `env` holds "NAME=value" entries added to this process's environment.
    explicit InteractiveSession(const std::vector<std::string>& env, EventHandler on_event = {});
    // Closes the session's input, and waits for it to exit.
    ~InteractiveSession();
    InteractiveSession(const InteractiveSession&) = delete;
    InteractiveSession& operator=(const InteractiveSession&) = delete;

    // Sends a request and waits up to 20 s for its answer line ({"id", "ok"} or {"id", "error"});
    // a missing answer yields {"error": "(no answer)"}.
    Json call(const std::string& command, const Json& args = Json::object());
    // Sends a request without waiting; its answer is kept and never read.
    void send(const std::string& command, const Json& args);
    // The answers to `send` so far that were errors.
    std::vector<Json> failed_sends() const;
    // Standard error so far.
    std::string log() const;

private:
    int next_id();
    void write_line(const std::string& line);
    void read_lines();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    EventHandler on_event_;
    std::mutex write_mutex_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    int last_id_ = 0;
    std::map<int, Json> answers_;
    std::vector<int> sent_ids_;
    std::string log_;
    std::thread reader_;
    std::thread error_reader_;
};

}  // namespace vorlane::test
