/*
 * Holds the checks every live door shares: the method and project id of an upgrade request,
 * whether it asks for a WebSocket, and the closure that gives the upgraded socket and its seat to
 * serve_live.
 */
#include "server/live/gate_common.hpp"

#include "server/live/live_connection.hpp"

#include <strings.h>

namespace vorlane::server::live {

std::expected<std::string, Response> requested_project(const Request& request, std::string_view prefix) {
    if (request.method != "GET") return std::unexpected(text(405, "Method not allowed"));
    std::string_view rest = std::string_view(request.path).substr(prefix.size());
    auto project_id = percent_decode(rest);
    // A nested path such as p1/x, an empty id or one that does not decode is a 404 before any
    // project lookup.
    if (!project_id || project_id->empty() || project_id->find('/') != std::string::npos) {
        return std::unexpected(text(404, "Not found"));
    }
    return std::move(*project_id);
}

bool asks_for_websocket(const Request& request) {
    const std::string* upgrade = request.header("upgrade");
    return upgrade && ::strcasecmp(upgrade->c_str(), "websocket") == 0;
}

TakeOver take_over(LiveHub& hub, Seat seat, std::chrono::milliseconds ping_interval) {
    // The seat is moved into the closure but the hub is held by reference, so the hub must outlive
    // the returned TakeOver.
    return [&hub, seat = std::move(seat), ping_interval](boost::asio::ip::tcp::socket socket,
                                                         boost::beast::http::request<boost::beast::http::empty_body> head) {
        serve_live(std::move(socket), std::move(head), hub, seat, ping_interval);
    };
}

}  // namespace vorlane::server::live
