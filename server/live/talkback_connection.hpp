// One talkback WebSocket: reads the member's voice into the hub and writes what the hub queues,
// all on the event loop that accepted it.
#pragma once

#include "server/live/talkback_hub.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace vorlane::server::live {

// Completes the upgrade `request` asked for on `socket` and serves the connection in `hub`
// until it closes. Call on the socket's event loop.
void serve_talkback(boost::asio::ip::tcp::socket socket,
                    boost::beast::http::request<boost::beast::http::empty_body> request, TalkbackHub& hub, Seat seat);

}  // namespace vorlane::server::live
