/*
 * Serves one accepted WebSocket as three coroutines on the socket's executor: a reader that feeds
 * the hub, a writer that drains the Outbox, and a keep-alive pinger. Other threads reach it only
 * through send_text, send_audio and close, which queue into the Outbox and post a wake-up. The
 * writer sleeps on a timer that never expires, and a wake-up cancels it. When the reader ends, it
 * sets finished_, cancels both timers and closes the socket, which stops the other two loops.
 */
#include "server/live/live_connection.hpp"

#include "base/log.hpp"
#include "server/live/session_messages.hpp"

// Asio's coroutine support in Boost 1.74 needs <utility> first under GCC 12.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace vorlane::server::live {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

constexpr auto handshake_timeout = std::chrono::seconds(10);
// Each read asks for at most 4096 bytes, so an oversized message is caught one chunk past
// max_text_bytes instead of after all of it is buffered.
constexpr size_t read_chunk = 4096;

class Connection final : public SessionPeer, public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::ip::tcp::socket socket, LiveHub& hub, Seat seat, std::chrono::milliseconds ping_interval)
        : ws_(std::move(socket)), wake_(ws_.get_executor()), ping_timer_(ws_.get_executor()), hub_(hub),
          seat_(std::move(seat)), ping_interval_(ping_interval), outbox_(max_queued_text, max_queued_audio) {
        // Because this timer never expires, the writer's wait on it ends only when cancel() is
        // called, which makes it a wake-up signal.
        wake_.expires_at(asio::steady_timer::time_point::max());
    }

    void start(beast::http::request<beast::http::empty_body> request) {
        // The coroutine holds a shared_ptr to this connection, so it stays alive until run
        // returns. Only an exception that escapes the coroutine is logged; a failed handshake or a
        // normal end passes silently.
        asio::co_spawn(ws_.get_executor(), run(shared_from_this(), std::move(request)),
                       [name = hub_.name()](std::exception_ptr failure) {
                           if (!failure) return;
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& e) {
                               vorlane::log("[{}] connection dropped: {}", name, e.what());
                           }
                       });
    }

    void send_text(Shared text) override {
        if (closing_) return;
        // A refused push means the client is max_queued_text messages behind. closing_.exchange
        // lets only the first such push count, log and close, and later sends return at the top.
        if (!outbox_.push_text(std::move(text))) {
            if (closing_.exchange(true)) return;
            ++hub_.stats().too_slow_closed;
            vorlane::log("[{}] closing a connection too far behind ({} queued messages)", hub_.name(), max_queued_text);
            // The socket belongs to the event loop and send_text may be called from other threads,
            // so the close is posted. Closing the raw socket ends the reader, and so the whole
            // connection.
            asio::post(ws_.get_executor(), [self = shared_from_this()] {
                error_code ignored;
                beast::get_lowest_layer(self->ws_).socket().close(ignored);
            });
            return;
        }
        wake();
    }

    void send_audio(Shared packet) override {
        if (closing_) return;
        // push_audio always queues the new packet and returns true only when the oldest one was
        // pushed out, which is what dropped_audio counts.
        if (outbox_.push_audio(std::move(packet))) ++hub_.stats().dropped_audio;
        uint64_t queued = outbox_.audio_queued();
        auto& most = hub_.stats().max_audio_queued;
        // This is a lock-free maximum: on failure compare_exchange_weak reloads seen, so the loop
        // retries until the stored value is at least queued.
        for (uint64_t seen = most; queued > seen && !most.compare_exchange_weak(seen, queued);) {
        }
        wake();
    }

    void close(uint16_t code) override {
        if (closing_.exchange(true)) return;
        close_code_ = code;
        wake();
    }

private:
    static asio::awaitable<void> run(std::shared_ptr<Connection> self,
                                     beast::http::request<beast::http::empty_body> request) {
        auto& ws = self->ws_;
        beast::get_lowest_layer(ws).expires_never();
        // Beast's own keep-alive gives up after one unanswered ping; the connection's keeps
        // its own count instead.
        ws.set_option(websocket::stream_base::timeout{handshake_timeout, websocket::stream_base::none(), false});
        // A raw pointer is captured because the stream owns this callback and self owns the
        // stream; capturing the shared_ptr would keep the connection alive forever.
        ws.control_callback([self = self.get()](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) self->heard_ = true;
        });
        error_code ec;
        co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        self->hub_.join(self, self->seat_);
        // Leaves the room however the reader ends, a failure included.
        struct Leave {
            Connection& connection;
            ~Leave() { connection.hub_.leave(connection); }
        } leave{*self};
        asio::co_spawn(ws.get_executor(), write_loop(self), asio::detached);
        asio::co_spawn(ws.get_executor(), keep_alive(self), asio::detached);
        co_await self->read_loop();
        // finished_ stops the other loops: the writer checks it after its cancelled wait, and
        // keep_alive checks it after its timer fires or is cancelled.
        self->finished_ = true;
        self->wake_.cancel();
        self->ping_timer_.cancel();
        beast::get_lowest_layer(ws).socket().close(ec);
    }

    // At most one wake-up waits in the loop's queue, however many messages are pushed.
    void wake() {
        // The flag is cleared on the loop before the cancel, so a push that comes after it posts a
        // fresh wake-up instead of being absorbed.
        if (wake_pending_.exchange(true)) return;
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            self->wake_pending_ = false;
            self->wake_.cancel();
        });
    }

    asio::awaitable<void> read_loop() {
        beast::flat_buffer buffer;
        bool too_large = false;
        for (;;) {
            error_code ec;
            co_await ws_.async_read_some(buffer, read_chunk, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            heard_ = true;
            // An oversized message is read to its end and thrown away; the connection stays.
            if (buffer.size() > max_text_bytes) {
                too_large = true;
                buffer.clear();
            }
            if (!ws_.is_message_done()) continue;
            if (too_large) {
                ++hub_.stats().dropped_frames;
                vorlane::log("[{}] dropped a message larger than 16 KiB", hub_.name());
            } else if (ws_.got_text()) {
                hub_.receive_text(*this, beast::buffers_to_string(buffer.data()));
            } else {
                hub_.receive_audio(*this, beast::buffers_to_string(buffer.data()));
            }
            too_large = false;
            buffer.clear();
        }
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<Connection> self) {
        auto& ws = self->ws_;
        error_code ec;
        while (!self->finished_) {
            while (auto item = self->outbox_.pop()) {
                // The frame type is set per item just before its write, so text and audio go out
                // in the order they were queued.
                ws.binary(item->binary);
                co_await ws.async_write(asio::buffer(*item->bytes), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
            }
            // The close frame is sent only once the queue is empty, which is how close() writes
            // what is queued first; closing_ already stops new pushes.
            if (uint16_t code = self->close_code_) {
                co_await ws.async_close(websocket::close_reason(code),
                                        asio::redirect_error(asio::use_awaitable, ec));
                co_return;
            }
            co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    // Any frame, a pong included, counts as an answer to the last ping. A connection being
    // closed is not pinged, but still dropped if its client stays silent: the close waits for
    // the client's answer.
    static asio::awaitable<void> keep_alive(std::shared_ptr<Connection> self) {
        // Example, with nothing heard at all: tick 1 pings; tick 2 counts 1 and pings again; tick
        // 3 counts 2 and closes the socket, about two intervals after the first ping. The first
        // tick cannot count a miss because pinged is still false.
        int unanswered = 0;
        bool pinged = false;
        for (;;) {
            error_code ec;
            self->ping_timer_.expires_after(self->ping_interval_);
            co_await self->ping_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (self->finished_) co_return;
            if (self->heard_) {
                unanswered = 0;
            } else if (pinged && ++unanswered == 2) {
                ++self->hub_.stats().silent_closed;
                vorlane::log("[{}] closing a connection that answered none of two pings", self->hub_.name());
                beast::get_lowest_layer(self->ws_).socket().close(ec);
                co_return;
            }
            self->heard_ = false;
            pinged = true;
            if (self->closing_) continue;
            co_await self->ws_.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer wake_;
    asio::steady_timer ping_timer_;
    LiveHub& hub_;
    Seat seat_;
    std::chrono::milliseconds ping_interval_;
    bool heard_ = false;  // since the last ping; only touched on the loop
    Outbox outbox_;
    std::atomic<bool> wake_pending_{false};
    std::atomic<bool> closing_{false};
    std::atomic<uint16_t> close_code_{0};  // 0 until a close is asked for
    bool finished_ = false;  // the reader is done; only touched on the loop
};

}  // namespace

void serve_live(asio::ip::tcp::socket socket, beast::http::request<beast::http::empty_body> request, LiveHub& hub,
                Seat seat, std::chrono::milliseconds ping_interval) {
    std::make_shared<Connection>(std::move(socket), hub, std::move(seat), ping_interval)->start(std::move(request));
}

}  // namespace vorlane::server::live
