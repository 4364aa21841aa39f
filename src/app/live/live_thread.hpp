// The background threads of the live stream: a pass every few milliseconds until stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vorlane {

// Starts `body(stop_token)` on a thread of its own; the error is the system's reason.
template <typename Body>
std::expected<std::jthread, std::string> start_live_thread(Body&& body) {
    try {
        return std::jthread(std::forward<Body>(body));
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Sleeps for `period`, waking at once when a stop is requested, so a join never waits out
// a whole pause. False once a stop has been requested.
inline bool pause_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds period) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, period, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace vorlane
