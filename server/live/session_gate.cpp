#include "server/live/session_gate.hpp"

#include "server/auth/credentials.hpp"
#include "server/db/sqlite.hpp"
#include "server/live/live_connection.hpp"

#include <strings.h>

namespace vorlane::server::live {
namespace {

constexpr std::string_view prefix = "/ws/sessions/";

bool asks_for_websocket(const Request& request) {
    const std::string* upgrade = request.header("upgrade");
    return upgrade && ::strcasecmp(upgrade->c_str(), "websocket") == 0;
}

}  // namespace

bool SessionGate::serves(std::string_view path) const { return path.starts_with(prefix); }

std::expected<TakeOver, Response> SessionGate::admit(Request& request) {
    if (request.method != "GET") return std::unexpected(text(405, "Method not allowed"));
    std::string_view rest = std::string_view(request.path).substr(prefix.size());
    auto project_id = percent_decode(rest);
    if (!project_id || project_id->empty() || project_id->find('/') != std::string::npos) {
        return std::unexpected(text(404, "Not found"));
    }
    const std::string* token = request.query_value("token");
    if (!token || token->empty()) return std::unexpected(text(401, "Not signed in"));
    auto user = repos_.accounts->token_user(token_hash(*token), db::now_ms());
    if (!user) return std::unexpected(text(401, "Session expired: sign in again"));
    if (!repos_.projects->find_project(*project_id)) return std::unexpected(text(404, "Project not found"));
    auto role = repos_.projects->member_role(*project_id, user->id);
    if (!role) return std::unexpected(text(403, "Not a member of this project"));
    if (!asks_for_websocket(request)) return std::unexpected(text(426, "Expected a WebSocket upgrade"));

    Seat seat{.project_id = std::move(*project_id), .user_id = user->id, .display_name = user->display_name,
              .owner = *role == "owner"};
    return [&hub = hub_, seat = std::move(seat)](boost::asio::ip::tcp::socket socket,
                                                 boost::beast::http::request<boost::beast::http::empty_body> head) {
        serve_live(std::move(socket), std::move(head), hub, seat);
    };
}

void SessionGate::end_all(std::chrono::milliseconds wait) { hub_.end_all(wait); }

}  // namespace vorlane::server::live
