// A WebSocket client of a server on loopback, for the live channels' suites, and the plain
// HTTP upgrade request whose refusal they check.
#pragma once

#include "server/tests/server_fixtures.hpp"

// Asio's coroutine support in Boost 1.74 needs <utility> first under GCC 12.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace vorlane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The answer to an upgrade request that was refused.
struct Refusal {
    int status = 0;
    std::string body;
};

// Asks for the upgrade as a browser would and reads the HTTP answer.
inline Refusal ask_to_upgrade(const std::string& base_url, const std::string& target) {
    auto colon = base_url.rfind(':');
    std::string host = base_url.substr(std::strlen("http://"), colon - std::strlen("http://"));
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address(host), static_cast<uint16_t>(std::stoi(base_url.substr(colon + 1)))});
    beast::http::request<beast::http::empty_body> request{beast::http::verb::get, target, 11};
    request.set(beast::http::field::host, host);
    request.set(beast::http::field::upgrade, "websocket");
    request.set(beast::http::field::connection, "Upgrade");
    request.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(beast::http::field::sec_websocket_version, "13");
    beast::http::write(socket, request);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> response;
    beast::http::read(socket, buffer, response);
    return {.status = static_cast<int>(response.result_int()), .body = response.body()};
}

// An upgrade request and the refusal it should meet.
struct RefusalCase {
    const char* what;
    std::string target;
    int status;
    const char* body;
};

inline void expect_refusals(const std::string& base_url, std::span<const RefusalCase> cases) {
    for (const RefusalCase& c : cases) {
        Refusal refusal = ask_to_upgrade(base_url, c.target);
        EXPECT_EQ(refusal.status, c.status) << c.what;
        EXPECT_EQ(refusal.body, c.body) << c.what;
    }
}

// One WebSocket client. Reads give up after 20 s so a missing message fails the test
// instead of hanging it.
class WebSocketClient {
public:
    WebSocketClient(const std::string& base_url, const std::string& target, int receive_buffer = 0) {
        auto colon = base_url.rfind(':');
        std::string host = base_url.substr(std::strlen("http://"), colon - std::strlen("http://"));
        tcp::socket& socket = ws_.next_layer();
        socket.open(tcp::v4());
        if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        timeval limit{.tv_sec = 20, .tv_usec = 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        socket.connect({asio::ip::make_address(host), static_cast<uint16_t>(std::stoi(base_url.substr(colon + 1)))});
        boost::system::error_code ec;
        ws_.handshake(host, target, ec);
        opened_ = !ec;
    }

    bool opened() const { return opened_; }

    struct Frame {
        bool binary = false;
        std::string data;
    };
    Frame next() {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws_.read(buffer, ec);
        if (ec) {
            close_reason_ = ws_.reason();
            return {.binary = false, .data = "(read failed: " + ec.message() + ")"};
        }
        return {.binary = !ws_.got_text(), .data = beast::buffers_to_string(buffer.data())};
    }
    HttpJson next_json() {
        Frame frame = next();
        EXPECT_FALSE(frame.binary);
        return HttpJson::parse(frame.data, nullptr, false);
    }
    std::string next_type() { return next_json().value("type", "(none)"); }
    // Reads until the connection ends; the close code the server gave.
    int closed_with() {
        for (;;) {
            Frame frame = next();
            if (frame.data.starts_with("(read failed")) return close_reason_.code;
        }
    }

    void send_text(const std::string& text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }
    void send(const HttpJson& message) { send_text(message.dump()); }
    void send_binary(const std::string& bytes) {
        ws_.binary(true);
        ws_.write(asio::buffer(bytes));
    }
    void close() {
        boost::system::error_code ec;
        ws_.close(websocket::close_code::normal, ec);
    }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_{io_};
    bool opened_ = false;
    websocket::close_reason close_reason_;
};

// A live stream packet: the 4-byte big-endian `sequence`, then filler up to `size` bytes.
inline std::string packet(size_t size, uint32_t sequence = 1) {
    std::string bytes(size, '\x5a');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(sequence >> (24 - 8 * i));
    return bytes;
}

// A client of `target` that the test expects to have been let in.
inline std::unique_ptr<WebSocketClient> opened_client(const std::string& base_url, const std::string& target,
                                                      int receive_buffer = 0) {
    auto client = std::make_unique<WebSocketClient>(base_url, target, receive_buffer);
    EXPECT_TRUE(client->opened());
    return client;
}

}  // namespace vorlane::test
