/*
 * Decides, as ordinary HTTP, whether a talkback upgrade request may proceed. The checks run in
 * order: the project id from the path, then a non-empty token, its signature and expiry, the room
 * matching the project, the project existing, the user's current membership, the length of the
 * user id and finally the upgrade headers. Each failure becomes a response with its own status.
 * Only a request that passes every check is handed to `take_over`, with a Seat built from the
 * membership row instead of the token.
 */
#include "server/live/talkback_gate.hpp"

#include "server/db/sqlite.hpp"

#include <algorithm>

namespace vorlane::server::live {

std::expected<TakeOver, Response> TalkbackGate::admit(Request& request) {
    using Verdict = TalkbackCheck::Verdict;
    auto project_id = requested_project(request, prefix_);
    if (!project_id) return std::unexpected(std::move(project_id.error()));
    const std::string* token = request.query_value("token");
    if (!token || token->empty()) return std::unexpected(text(401, "No talkback token"));
    // The clock is in milliseconds and the token's expiry in seconds, hence the division by 1000.
    TalkbackCheck checked = check_talkback_token(*token, key_, db::now_ms() / 1000);
    if (checked.verdict == Verdict::invalid) return std::unexpected(text(401, "Invalid talkback token"));
    if (checked.verdict == Verdict::expired) {
        return std::unexpected(text(401, "Talkback token expired: request new credentials"));
    }
    // A valid token only opens the room it names. A token for project A used on /ws/talkback/B
    // gets a 401.
    if (checked.claims.room != *project_id) {
        return std::unexpected(text(401, "Talkback token is for another project"));
    }
    // The mark is taken before membership is read. A removal recorded after this point is then
    // caught when the hub's join checks for removals since the mark, even if the lookup below
    // still found the member.
    uint64_t removal_mark = hub_.removals().mark();
    if (!repos_.projects->find_project(*project_id)) return std::unexpected(text(404, "Project not found"));
    // The membership and the name as they are now, not as they were when the token was made.
    auto members = repos_.projects->members(*project_id);
    auto member = std::ranges::find(members, checked.claims.user_id, &db::Member::user_id);
    if (member == members.end()) return std::unexpected(text(403, "Not a member of this project"));
    // Relayed voice names its speaker in a one-byte-length field.
    if (member->user_id.size() > 255) return std::unexpected(text(500, "Internal server error"));
    if (!asks_for_websocket(request)) return std::unexpected(text(426, "Expected a WebSocket upgrade"));

    // The owner flag is true only when the stored role is exactly "owner".
    return take_over(hub_, Seat{.project_id = std::move(*project_id), .user_id = member->user_id,
                                .display_name = member->display_name, .owner = member->role == "owner",
                                .removal_mark = removal_mark},
                     ping_interval_);
}

}  // namespace vorlane::server::live
