/*
 * Numbers each removal from a counter and keeps about a minute of them. A mark is the counter at
 * one moment, so since() matches only removals recorded after it, for the same project and user.
 */
#include "server/live/removals.hpp"

#include <algorithm>

namespace vorlane::server::live {
namespace {

// Far longer than a door's answer and the WebSocket handshake after it can take.
constexpr auto kept_for = std::chrono::minutes(1);

}  // namespace

uint64_t Removals::mark() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void Removals::record(std::string_view project_id, std::string_view user_id) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    while (!recent_.empty() && now - recent_.front().when > kept_for) recent_.pop_front();
    recent_.push_back({++count_, now, std::string(project_id), std::string(user_id)});
}

bool Removals::since(uint64_t mark, std::string_view project_id, std::string_view user_id) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(recent_, [&](const Removal& removal) {
        return removal.number > mark && removal.project_id == project_id && removal.user_id == user_id;
    });
}

}  // namespace vorlane::server::live
