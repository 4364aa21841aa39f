// The session channel's door, GET /ws/sessions/{projectId}?token=...: the token and the
// project membership are checked as ordinary HTTP before a connection becomes a WebSocket.
#pragma once

#include "server/live/gate_common.hpp"
#include "server/live/session_hub.hpp"

namespace vorlane::server::live {

class SessionGate final : public LiveGate<SessionHub> {
public:
    SessionGate(db::Repositories& repos, SessionHub& hub, std::chrono::milliseconds ping_interval)
        : LiveGate("/ws/sessions/", repos, hub, ping_interval) {}

    std::expected<TakeOver, Response> admit(Request& request) override;
};

}  // namespace vorlane::server::live
