// A WebSocket client (ws:// only; a wss:// room needs a TLS layer we do not carry yet): opens
// the connection on the caller's thread, then reads and writes on a thread of its own and
// hands every message to the caller's handlers there. Sending only queues, so a caller on an
// audio worker never waits for the network; a full queue drops the oldest binary message,
// which for live audio is the one least worth sending.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vorlane::net {

struct WebSocketRefusal {
    int status = 0;         // the HTTP status of a refused upgrade; 0 when no answer came
    std::string body;       // its plain-text reason, or the connection failure's text
};

class WebSocketClient {
public:
    struct Handlers {
        std::function<void(std::string_view text)> on_text;
        std::function<void(std::span<const uint8_t> bytes)> on_binary;
        // Once, when the connection ends for any reason but `close`; the reason in words.
        std::function<void(const std::string& reason)> on_closed;
    };

    static constexpr size_t kMaxQueued = 64;

    // Connects to `url` ("ws://host:port/path?query"), giving up after `timeout`.
    static std::expected<std::unique_ptr<WebSocketClient>, WebSocketRefusal> connect(
        const std::string& url, Handlers handlers, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Closes the connection and waits for the thread; no handler is called after it returns.
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    void send_binary(std::span<const uint8_t> bytes);
    void send_text(std::string_view text);
    // Messages dropped from a full queue since the connection opened.
    uint64_t dropped() const;

    struct Impl;

private:
    explicit WebSocketClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlane::net
