// Members removed from projects lately, so that a connection let in just before its member was
// removed, and joining its room just after, is turned away: the door reads `mark()` before it
// checks the membership, and the room asks `since()` when the connection arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlane::server::live {

class Removals {
public:
    uint64_t mark() const;
    void record(std::string_view project_id, std::string_view user_id);
    // Whether the user was removed from the project after `mark` was read.
    bool since(uint64_t mark, std::string_view project_id, std::string_view user_id) const;

private:
    struct Removal {
        uint64_t number;
        std::chrono::steady_clock::time_point when;
        std::string project_id;
        std::string user_id;
    };
    mutable std::mutex mutex_;
    std::deque<Removal> recent_;
    uint64_t count_ = 0;
};

}  // namespace vorlane::server::live
