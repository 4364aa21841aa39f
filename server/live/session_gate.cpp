/*
 * Checks a session upgrade step by step, and each failure is an ordinary HTTP answer: path and
 * method, token, signed-in user, project, membership, then the Upgrade header; only after all of
 * them does it return the take-over.
 */
#include "server/live/session_gate.hpp"

#include "server/auth/credentials.hpp"
#include "server/db/sqlite.hpp"

namespace vorlane::server::live {

std::expected<TakeOver, Response> SessionGate::admit(Request& request) {
    auto project_id = requested_project(request, prefix_);
    if (!project_id) return std::unexpected(std::move(project_id.error()));
    const std::string* token = request.query_value("token");
    if (!token || token->empty()) return std::unexpected(text(401, "Not signed in"));
    auto user = repos_.accounts->token_user(token_hash(*token), db::now_ms());
    if (!user) return std::unexpected(text(401, "Session expired: sign in again"));
    // The mark is read before the membership check, so a removal recorded after this point, even
    // one racing the check below, is caught when the seat joins its room.
    uint64_t removal_mark = hub_.removals().mark();
    if (!repos_.projects->find_project(*project_id)) return std::unexpected(text(404, "Project not found"));
    auto role = repos_.projects->member_role(*project_id, user->id);
    if (!role) return std::unexpected(text(403, "Not a member of this project"));
    if (!asks_for_websocket(request)) return std::unexpected(text(426, "Expected a WebSocket upgrade"));

    return take_over(hub_, Seat{.project_id = std::move(*project_id), .user_id = user->id,
                                .display_name = user->display_name, .owner = *role == "owner", .removal_mark = removal_mark},
                     ping_interval_);
}

}  // namespace vorlane::server::live
