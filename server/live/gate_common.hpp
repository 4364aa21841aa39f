// What the live channels' doors share: one path prefix per door, the checks every upgrade
// request meets before its own, and the hand-over of the socket to the door's hub.
#pragma once

#include "server/db/repositories.hpp"
#include "server/http/listener.hpp"
#include "server/live/session_hub.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace vorlane::server::live {

// The project id after `prefix` in a GET request's path, or the refusal (405, 404).
std::expected<std::string, Response> requested_project(const Request& request, std::string_view prefix);

bool asks_for_websocket(const Request& request);

// Serves the upgraded socket in `hub` as `seat`, pinging the client every `ping_interval`.
TakeOver take_over(LiveHub& hub, Seat seat, std::chrono::milliseconds ping_interval);

// A door at `prefix` into `Hub`, which it empties when the server stops.
template <class Hub>
class LiveGate : public Upgrades {
public:
    LiveGate(std::string_view prefix, db::Repositories& repos, Hub& hub, std::chrono::milliseconds ping_interval)
        : prefix_(prefix), repos_(repos), hub_(hub), ping_interval_(ping_interval) {}

    bool serves(std::string_view path) const override { return path.starts_with(prefix_); }
    void end_all(std::chrono::milliseconds wait) override { hub_.end_all(wait); }

protected:
    std::string_view prefix_;
    db::Repositories& repos_;
    Hub& hub_;
    std::chrono::milliseconds ping_interval_;
};

}  // namespace vorlane::server::live
