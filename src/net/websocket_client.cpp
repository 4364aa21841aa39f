#include "net/websocket_client.hpp"

// Asio's coroutine support in Boost 1.74 needs <utility> first under GCC 12.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>

namespace vorlane::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Address {
    std::string host;
    std::string port;
    std::string target;
};

std::expected<Address, std::string> parse_ws_url(const std::string& url) {
    static const std::regex pattern(R"(^ws://(\[[^\]]+\]|[^/:?#]+)(?::(\d{1,5}))?([/?][^#]*)?$)", std::regex::icase);
    std::smatch match;
    if (!std::regex_match(url, match, pattern)) {
        if (url.starts_with("wss://")) return std::unexpected("secure WebSocket addresses (wss://) are not supported yet");
        // The query may carry a token: it stays out of the message.
        return std::unexpected("not a WebSocket address: " + url.substr(0, url.find('?')));
    }
    std::string host = match[1];
    // Strips the brackets of an IPv6 literal, since the resolver takes the bare address.
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    std::string target = match[3].matched ? match[3].str() : "/";
    // A query with no path still needs a target that starts with '/'.
    if (target.starts_with('?')) target = "/" + target;
    return Address{host, match[2].matched ? match[2].str() : "80", target};
}

}  // namespace

// After connect, the stream, buffer and `current` are touched only by handlers run on `io`;
// `mutex` guards the queue, `writing` and `closing`, which callers on other threads also reach.
struct WebSocketClient::Impl {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    Handlers handlers;
    std::mutex mutex;
    std::deque<std::pair<bool, std::string>> queue;  // (binary, bytes)
    // Keeps the message being written alive for the whole async write; it has already left the
    // queue, so dropping from a full queue cannot touch it.
    std::pair<bool, std::string> current;             // being written
    asio::steady_timer close_limit{io};
    // True while a write chain is posted or running; enqueue starts a chain only when this is
    // false, so at most one async_write is in flight.
    bool writing = false;
    bool closing = false;
    // Atomic so that dropped() can read it from any thread without the mutex.
    std::atomic<uint64_t> dropped{0};
    beast::flat_buffer buffer;
    std::thread thread;

    // Reads one message at a time and re-arms only after the handler returns, so handlers run in
    // order on the io thread; the first error ends the loop.
    void read() {
        ws.async_read(buffer, [this](beast::error_code ec, size_t) {
            if (ec) {
                bool closed_by_us;
                {
                    std::lock_guard lock(mutex);
                    closed_by_us = closing;
                }
                // A close the destructor started is not reported; a server close reports its close
                // code, and any other error reports its message.
                if (!closed_by_us && handlers.on_closed) {
                    handlers.on_closed(ec == websocket::error::closed
                                           ? "closed by the server (" + std::to_string(ws.reason().code) + ")"
                                           : ec.message());
                }
                return;
            }
            auto data = buffer.cdata();
            if (ws.got_text()) {
                if (handlers.on_text) handlers.on_text({static_cast<const char*>(data.data()), data.size()});
            } else if (handlers.on_binary) {
                handlers.on_binary({static_cast<const uint8_t*>(data.data()), data.size()});
            }
            // The buffer is emptied only after the handler returns, so the text or bytes a handler
            // gets are valid only during that call.
            buffer.consume(buffer.size());
            read();
        });
    }

    // Called from any thread. When kMaxQueued (64) messages wait, the oldest binary one makes room
    // and is counted; if only text waits, the new message is dropped and not counted.
    void enqueue(bool binary, std::string bytes) {
        std::lock_guard lock(mutex);
        if (closing) return;
        if (queue.size() >= kMaxQueued) {
            auto oldest = std::ranges::find_if(queue, [](const auto& item) { return item.first; });
            if (oldest == queue.end()) return;  // only text waits: keep it, drop this
            queue.erase(oldest);
            ++dropped;
        }
        queue.emplace_back(binary, std::move(bytes));
        // A chain that is already running picks the new message up itself, so only an idle queue
        // needs one posted.
        if (!writing) {
            writing = true;
            asio::post(io, [this] { write_next(); });
        }
    }

    // One message at a time leaves the queue for the wire; the queue can drop what waits, never
    // the message being written.
    void write_next() {
        {
            std::lock_guard lock(mutex);
            // An empty queue ends the chain; clearing `writing` under the lock lets the next
            // enqueue start a new chain.
            if (queue.empty() || closing) {
                writing = false;
                return;
            }
            current = std::move(queue.front());
            queue.pop_front();
        }
        // Binary and text messages share one stream, so the frame type is set for each message.
        ws.binary(current.first);
        ws.async_write(asio::buffer(current.second), [this](beast::error_code ec, size_t) {
            if (ec) {
                std::lock_guard lock(mutex);
                writing = false;
                return;  // the read side reports the end
            }
            // The next message is taken only when the previous write completes, because a Beast
            // stream allows one outstanding write.
            write_next();
        });
    }

    // Runs on the io thread, posted by the destructor. It sends a normal close and arms a 2-second
    // timer, and whichever finishes first closes the socket; the close handler cancels the timer,
    // so that wait ends with an error and does nothing.
    void close() {
        close_limit.expires_after(std::chrono::seconds(2));
        close_limit.async_wait([this](beast::error_code ec) {
            if (ec) return;
            // A server that never answers the close is not waited for longer.
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
        });
        ws.async_close(websocket::close_code::normal, [this](beast::error_code) {
            close_limit.cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
        });
    }
};

// Resolves synchronously, then drives the connect and the handshake as async steps with io.run()
// on the calling thread. run() returns once neither step has work left, and restart() readies the
// context for the background thread. The deadline is set again before the handshake, so each step
// gets the full `timeout`.
std::expected<std::unique_ptr<WebSocketClient>, WebSocketRefusal> WebSocketClient::connect(
    const std::string& url, Handlers handlers, std::chrono::milliseconds timeout) {
    auto address = parse_ws_url(url);
    // Address and resolve failures carry status 0, because no HTTP answer came.
    if (!address) return std::unexpected(WebSocketRefusal{0, address.error()});
    auto impl = std::make_unique<Impl>();
    impl->handlers = std::move(handlers);
    beast::error_code ec;
    tcp::resolver resolver(impl->io);
    auto endpoints = resolver.resolve(address->host, address->port, ec);
    if (ec) return std::unexpected(WebSocketRefusal{0, "cannot resolve " + address->host + ": " + ec.message()});

    // The handshake runs on this thread's turn of the loop, so the timeout applies to it.
    websocket::response_type response;
    auto& layer = beast::get_lowest_layer(impl->ws);
    layer.expires_after(timeout);
    layer.async_connect(endpoints, [&](beast::error_code connected, const tcp::endpoint&) {
        if (connected) {
            ec = connected;
            return;
        }
        layer.expires_after(timeout);
        impl->ws.async_handshake(response, address->host, address->target, [&](beast::error_code shaken) { ec = shaken; });
    });
    impl->io.run();
    impl->io.restart();
    if (ec) {
        // A declined upgrade means the server answered over HTTP, so its status and body become
        // the refusal.
        if (ec == websocket::error::upgrade_declined) {
            return std::unexpected(WebSocketRefusal{static_cast<int>(response.result_int()), response.body()});
        }
        return std::unexpected(WebSocketRefusal{0, "cannot connect to " + address->host + ": " + ec.message()});
    }
    // The connect deadline is lifted and Beast's suggested client timeouts apply for the rest of
    // the connection.
    layer.expires_never();
    impl->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // The first read is started before the thread, so the loop has work and its run() does not
    // return at once.
    impl->read();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->io.run(); });
    return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
}

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Sets `closing` before posting the close, so no message is queued and the read error caused by
// the close goes unreported; join waits until the loop has no work left.
WebSocketClient::~WebSocketClient() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closing = true;
    }
    asio::post(impl_->io, [impl = impl_.get()] { impl->close(); });
    impl_->thread.join();
}

void WebSocketClient::send_binary(std::span<const uint8_t> bytes) {
    // Copies the bytes, so the caller may reuse its buffer as soon as this returns.
    impl_->enqueue(true, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void WebSocketClient::send_text(std::string_view text) { impl_->enqueue(false, std::string(text)); }

uint64_t WebSocketClient::dropped() const { return impl_->dropped.load(); }

}  // namespace vorlane::net
