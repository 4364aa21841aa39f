// Failed attempts per client address over a sliding window, kept in memory: it makes guessing
// a short secret (an invitation code) take far longer than the secret lives.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vorlane::server {

class AttemptLimit {
public:
    AttemptLimit(int max_failures, int64_t window_ms) : max_failures_(max_failures), window_ms_(window_ms) {}

    // Whether the address has failed fewer than `max_failures` times in the window.
    bool allows(const std::string& address, int64_t now_ms);
    void record_failure(const std::string& address, int64_t now_ms);

private:
    void forget_before(std::deque<int64_t>& times, int64_t now_ms) const;

    const int max_failures_;
    const int64_t window_ms_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<int64_t>> failures_;
    uint64_t recorded_ = 0;
};

}  // namespace vorlane::server
