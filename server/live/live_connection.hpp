// One live WebSocket (a session or a talkback connection): reads the client's frames into its
// hub and writes what the hub queues, all on the event loop that accepted it.
#pragma once

#include "server/live/session_hub.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace vorlane::server::live {

// Queue limits per connection: about 1.3 s of 20 ms audio packets, and text that a client
// keeping up never comes near.
inline constexpr size_t max_queued_audio = 64;
inline constexpr size_t max_queued_text = 256;

// Completes the upgrade `request` asked for on `socket` and serves the connection in `hub`
// until it closes: pings the client every `ping_interval`, and drops it once two pings in a
// row pass with nothing heard from it. Call on the socket's event loop.
void serve_live(boost::asio::ip::tcp::socket socket, boost::beast::http::request<boost::beast::http::empty_body> request,
                LiveHub& hub, Seat seat, std::chrono::milliseconds ping_interval);

}  // namespace vorlane::server::live
