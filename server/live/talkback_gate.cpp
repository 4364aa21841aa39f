#include "server/live/talkback_gate.hpp"

#include "server/db/sqlite.hpp"
#include "server/live/live_connection.hpp"

#include <strings.h>

#include <algorithm>

namespace vorlane::server::live {
namespace {

constexpr std::string_view prefix = "/ws/talkback/";

bool asks_for_websocket(const Request& request) {
    const std::string* upgrade = request.header("upgrade");
    return upgrade && ::strcasecmp(upgrade->c_str(), "websocket") == 0;
}

}  // namespace

bool TalkbackGate::serves(std::string_view path) const { return path.starts_with(prefix); }

std::expected<TakeOver, Response> TalkbackGate::admit(Request& request) {
    using Verdict = TalkbackCheck::Verdict;
    if (request.method != "GET") return std::unexpected(text(405, "Method not allowed"));
    std::string_view rest = std::string_view(request.path).substr(prefix.size());
    auto project_id = percent_decode(rest);
    if (!project_id || project_id->empty() || project_id->find('/') != std::string::npos) {
        return std::unexpected(text(404, "Not found"));
    }
    const std::string* token = request.query_value("token");
    if (!token || token->empty()) return std::unexpected(text(401, "No talkback token"));
    TalkbackCheck checked = check_talkback_token(*token, key_, db::now_ms() / 1000);
    if (checked.verdict == Verdict::invalid) return std::unexpected(text(401, "Invalid talkback token"));
    if (checked.verdict == Verdict::expired) {
        return std::unexpected(text(401, "Talkback token expired: request new credentials"));
    }
    if (checked.claims.room != *project_id) {
        return std::unexpected(text(401, "Talkback token is for another project"));
    }
    if (!repos_.projects->find_project(*project_id)) return std::unexpected(text(404, "Project not found"));
    // The membership and the name as they are now, not as they were when the token was made.
    auto members = repos_.projects->members(*project_id);
    auto member = std::ranges::find(members, checked.claims.user_id, &db::Member::user_id);
    if (member == members.end()) return std::unexpected(text(403, "Not a member of this project"));
    // Relayed voice names its speaker in a one-byte-length field.
    if (member->user_id.size() > 255) return std::unexpected(text(500, "Internal server error"));
    if (!asks_for_websocket(request)) return std::unexpected(text(426, "Expected a WebSocket upgrade"));

    Seat seat{.project_id = std::move(*project_id), .user_id = member->user_id,
              .display_name = member->display_name, .owner = member->role == "owner"};
    return [&hub = hub_, seat = std::move(seat)](boost::asio::ip::tcp::socket socket,
                                                 boost::beast::http::request<boost::beast::http::empty_body> head) {
        serve_live(std::move(socket), std::move(head), hub, seat);
    };
}

void TalkbackGate::end_all(std::chrono::milliseconds wait) { hub_.end_all(wait); }

}  // namespace vorlane::server::live
