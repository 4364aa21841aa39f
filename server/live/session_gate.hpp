// The session channel's door, GET /ws/sessions/{projectId}?token=...: the token and the
// project membership are checked as ordinary HTTP before a connection becomes a WebSocket.
#pragma once

#include "server/db/repositories.hpp"
#include "server/http/listener.hpp"
#include "server/live/session_hub.hpp"

namespace vorlane::server::live {

class SessionGate final : public Upgrades {
public:
    SessionGate(db::Repositories& repos, SessionHub& hub) : repos_(repos), hub_(hub) {}

    bool serves(std::string_view path) const override;
    std::expected<TakeOver, Response> admit(Request& request) override;
    void end_all(std::chrono::milliseconds wait) override;

private:
    db::Repositories& repos_;
    SessionHub& hub_;
};

}  // namespace vorlane::server::live
