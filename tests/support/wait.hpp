// Waiting on something another thread (an audio callback, a server) brings about.
#pragma once

#include <chrono>
#include <thread>

namespace vorlane::test {

// Polls `condition` until it holds or `timeout` passes; whether it held. The default
// time-out is generous because the machine running the tests may be busy: it bounds a
// failure, never the speed of a pass.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vorlane::test
