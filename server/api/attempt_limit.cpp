#include "server/api/attempt_limit.hpp"

namespace vorlane::server {

void AttemptLimit::forget_before(std::deque<int64_t>& times, int64_t now_ms) const {
    while (!times.empty() && times.front() <= now_ms - window_ms_) times.pop_front();
}

bool AttemptLimit::allows(const std::string& address, int64_t now_ms) {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(address);
    if (found == failures_.end()) return true;
    forget_before(found->second, now_ms);
    return found->second.size() < static_cast<size_t>(max_failures_);
}

void AttemptLimit::record_failure(const std::string& address, int64_t now_ms) {
    std::lock_guard lock(mutex_);
    auto& times = failures_[address];
    forget_before(times, now_ms);
    times.push_back(now_ms);
    // Now and then, addresses whose failures have all aged out are dropped, so the table
    // holds only the addresses of one window.
    if (++recorded_ % 1024 == 0) {
        std::erase_if(failures_, [&](const auto& entry) {
            return entry.second.empty() || entry.second.back() <= now_ms - window_ms_;
        });
    }
}

}  // namespace vorlane::server
