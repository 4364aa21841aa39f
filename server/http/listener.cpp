/*
 * Runs an HTTP/1.1 server on Boost.Asio coroutines. One acceptor on the first event loop hands
 * sockets round-robin to several single-threaded loops. Each connection's serve coroutine reads a
 * header, routes it through the Dispatcher, reads the body into memory or a temporary file, and
 * writes the answer, moving blocking work such as handlers, file I/O and upgrade admission onto a
 * shared worker pool. Upgrade paths get the raw socket through Upgrades. bind must come before
 * serve. stop closes the acceptor, waits for in-flight requests up to a grace time, ends upgraded
 * connections, then stops and joins the loops and the workers.
 */
#include "server/http/listener.hpp"

#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "base/uuid.hpp"

// Asio's coroutine support in Boost 1.74 needs <utility> first under GCC 12.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <cerrno>
#include <thread>
#include <vector>

namespace vorlane::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The timer restarts before every read or write step, so this is the longest silence allowed, not
// a limit on the whole request.
constexpr auto idle_timeout = std::chrono::seconds(60);
// The buffer size for writing upload files and for streaming file responses.
constexpr size_t chunk_bytes = 256 * 1024;
// A header larger than this fails the header read, and the connection closes without an answer.
constexpr uint32_t header_limit = 16 * 1024;
// How long upgraded connections get to hear that the server is going and close.
constexpr auto upgraded_close_wait = std::chrono::seconds(2);

// The first value of a name wins. For "a=1&b&=x&a=2" the result is a = "1" and b = "". "=x" is
// dropped for its empty name, the second a is ignored because emplace does not overwrite, and a
// pair that fails percent_decode is dropped.
void parse_query(std::string_view query, std::map<std::string, std::string>& out) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        auto eq = pair.find('=');
        auto name = percent_decode(pair.substr(0, eq));
        auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (name && value && !name->empty()) out.emplace(std::move(*name), std::move(*value));
        if (amp == std::string_view::npos) break;
        // A trailing '&' leaves an empty query, which ends the loop.
        query.remove_prefix(amp + 1);
    }
}

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps std::tolower away from negative char values, which it does
    // not accept.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Also covers IPv4 loopback seen as an IPv4-mapped IPv6 address on a dual-stack socket.
bool is_loopback(const asio::ip::address& address) {
    if (address.is_loopback()) return true;
    return address.is_v6() && address.to_v6().is_v4_mapped() &&
           asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
}

// A reverse proxy on this machine names the client in X-Forwarded-For (its last entry is the
// address the proxy itself saw); anyone else is taken at their socket's word.
std::string client_address(const asio::ip::address& peer, const Request& request) {
    if (is_loopback(peer)) {
        if (const std::string* forwarded = request.header("x-forwarded-for")) {
            std::string_view list = *forwarded;
            // For a header "a, b" the entry b is taken. An entry that does not parse as an address
            // falls back to the socket's peer.
            auto comma = list.rfind(',');
            auto last = comma == std::string_view::npos ? list : list.substr(comma + 1);
            while (!last.empty() && last.front() == ' ') last.remove_prefix(1);
            while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
            error_code ec;
            auto parsed = asio::ip::make_address(std::string(last), ec);
            // Printing the parsed address gives the same form as the peer address, not the raw
            // header text.
            if (!ec) return parsed.to_string();
        }
    }
    return peer.to_string();
}

template <class Body>
Request to_request(const http::request<Body>& message, const asio::ip::address& peer) {
    Request request;
    request.method = std::string(view(message.method_string()));
    std::string_view target = view(message.target());
    auto question = target.find('?');
    // The path keeps its percent-encoding here, and the query never enters request.path, so the
    // log line never shows it.
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) parse_query(target.substr(question + 1), request.query);
    for (const auto& field : message) {
        // Header names are lower-cased, and repeated fields join in arrival order: two Accept
        // lines "x" and "y" give "x, y".
        auto [it, fresh] = request.headers.emplace(lower(view(field.name_string())), std::string(view(field.value())));
        if (!fresh) it->second.append(", ").append(view(field.value()));
    }
    // This runs after the headers are copied, because client_address reads X-Forwarded-For from
    // the request.
    request.remote_address = client_address(peer, request);
    return request;
}

}  // namespace

struct Listener::Impl {
    Impl(ListenerConfig c, const Dispatcher& d, Upgrades& u)
        : config(std::move(c)), dispatcher(d), upgrades(u), workers(config.workers) {
        // At least one loop even when event_loops is 0. The concurrency hint 1 matches running
        // each loop on one thread.
        for (unsigned i = 0; i < std::max(1u, config.event_loops); ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            // The guards keep run() from returning while a loop has no work.
            guards.emplace_back(loops.back()->get_executor());
        }
    }

    // Runs `fn` on the worker pool and resumes the calling coroutine on its own loop with the result.
    template <typename F>
    asio::awaitable<std::invoke_result_t<F&>> on_workers(F fn) {
        using R = std::invoke_result_t<F&>;
        // The result is posted back to the handler's associated executor, the awaiting coroutine's
        // own loop, so the coroutine always resumes there. Callers pass lambdas that capture by
        // reference. That holds because the awaiting frame stays suspended until the result
        // arrives.
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
            [this, fn = std::move(fn)](auto handler) mutable {
                asio::post(workers, [fn = std::move(fn), handler = std::move(handler)]() mutable {
                    R result = fn();
                    auto executor = asio::get_associated_executor(handler);
                    asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                });
            },
            asio::use_awaitable);
    }

    asio::awaitable<void> accept_loop() {
        size_t next = 0;
        asio::steady_timer pause(*loops[0]);
        while (!stopping) {
            error_code ec;
            auto& loop = *loops[next++ % loops.size()];
            // The socket is bound to the chosen loop, so that connection's coroutine runs only on
            // that loop's thread.
            tcp::socket socket = co_await acceptor->async_accept(loop, asio::redirect_error(asio::use_awaitable, ec));
            // stop closes the acceptor, which ends the pending accept with operation_aborted.
            if (stopping || ec == asio::error::operation_aborted) co_return;
            if (ec) {
                // Out of descriptors, most likely: let connections finish before accepting more.
                vorlane::log("[http] accept failed: {}", ec.message());
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            // The completion handler only logs failures that derive from std::exception.
            asio::co_spawn(loop, serve(std::move(socket)), [](std::exception_ptr failure) {
                if (!failure) return;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    vorlane::log("[http] connection dropped: {}", e.what());
                }
            });
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        error_code ec;
        // With the error ignored, a peer that has already gone yields a default address.
        auto peer = socket.remote_endpoint(ec).address();
        beast::tcp_stream stream(std::move(socket));
        // The buffer lives across requests because it can already hold bytes of the next pipelined
        // request.
        beast::flat_buffer buffer;
        bool keep_alive = true;
        while (keep_alive && !stopping) {
            http::request_parser<http::empty_body> head;
            head.header_limit(header_limit);
            // Unlimited only while the header is read. The route's limit is applied once the route
            // is known.
            head.body_limit(std::numeric_limits<std::uint64_t>::max());
            stream.expires_after(idle_timeout);
            co_await http::async_read_header(stream, buffer, head, asio::redirect_error(asio::use_awaitable, ec));
            // A timeout, a closed socket or a malformed header ends the connection without an
            // answer.
            if (ec) break;
            // A request counts as in flight from its header until its answer is written, and stop
            // waits on this count.
            ++in_flight;
            auto started_at = std::chrono::steady_clock::now();
            Request request = to_request(head.get(), peer);
            bool has_body = head.chunked() || head.content_length().value_or(0) > 0;
            keep_alive = head.keep_alive();

            if (upgrades.serves(request.path)) {
                // admit runs on the workers and yields either the upgrade to run or the Response
                // that refuses it.
                auto admitted = co_await on_workers([&] { return upgrades.admit(request); });
                if (admitted && !stopping) {
                    dispatcher.log(request, nullptr, Response{.status = 101, .headers = {}, .body = {}, .file = {}},
                                   std::chrono::steady_clock::now() - started_at);
                    (*admitted)(stream.release_socket(), head.release());
                    --in_flight;
                    co_return;
                }
                // An admitted upgrade that arrives while stopping is answered with 503 instead of
                // being handed off.
                if (admitted) admitted = std::unexpected(text(503, "The server is stopping"));
                // Upgrade requests never have their body read, so one that has a body closes the
                // connection after the answer.
                keep_alive = keep_alive && !has_body;
                dispatcher.decorate(request, admitted.error());
                bool written = co_await write(stream, request, admitted.error(), keep_alive);
                dispatcher.log(request, nullptr, admitted.error(), std::chrono::steady_clock::now() - started_at);
                --in_flight;
                if (!written) break;
                continue;
            }

            auto start = dispatcher.start(request);
            Response response;
            bool body_read = !has_body;
            if (start.answer) {
                response = std::move(*start.answer);
            } else {
                const Route& route = *start.route;
                uint64_t limit = route.body_limit;
                std::optional<Response> refused;
                if (route.precheck) {
                    refused = co_await on_workers([&] { return dispatcher.precheck(route, request, limit); });
                }
                // Only a declared Content-Length is checked here. Chunked bodies hit the limit
                // while they are read.
                if (!refused && head.content_length().value_or(0) > limit) {
                    refused = text(413, "Request body too large");
                }
                if (refused) {
                    response = std::move(*refused);
                } else {
                    auto read = co_await read_body(stream, buffer, head, route, request, limit);
                    body_read = true;
                    if (read) {
                        // The rest of the body is still on the wire.
                        response = std::move(*read);
                        keep_alive = false;
                        if (response.status == 0) {  // the connection broke
                            // The temporary body file is removed before the broken connection is
                            // dropped.
                            co_await remove_body_file(request);
                            --in_flight;
                            break;
                        }
                    } else {
                        response = co_await on_workers([&] { return dispatcher.finish(route, request); });
                    }
                }
            }
            // An unread body would be taken for the next request.
            if (!body_read) keep_alive = false;
            // Sends Connection: close while stopping, so clients stop reusing the connection.
            if (stopping) keep_alive = false;
            dispatcher.decorate(request, response);
            bool written = co_await write(stream, request, response, keep_alive);
            // Logged after the write, so the time includes sending the answer.
            dispatcher.log(request, start.route, response, std::chrono::steady_clock::now() - started_at);
            // Removed only after the handler and the write are done with it.
            co_await remove_body_file(request);
            --in_flight;
            if (!written) break;
        }
        // Shuts down the sending side so the client sees the end of the stream; the socket closes
        // when the stream goes out of scope.
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    // Reads the body into `request`; answers a response only when the body cannot be taken
    // (status 0: the connection broke).
    asio::awaitable<std::optional<Response>> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                       http::request_parser<http::empty_body>& head,
                                                       const Route& route, Request& request, uint64_t limit) {
        error_code ec;
        // The interim 100 Continue is sent only after the route and the size checks have accepted
        // the request, so a refused client never starts sending its body.
        if (const std::string* expect = request.header("expect"); expect && ::strcasecmp(expect->c_str(), "100-continue") == 0) {
            http::response<http::empty_body> proceed{http::status::continue_, 11};
            co_await http::async_write(stream, proceed, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return Response{.status = 0, .headers = {}, .body = {}, .file = {}};
        }
        if (!route.body_to_file) {
            // Moving the header parser into a body parser keeps the header that was already
            // parsed.
            http::request_parser<http::string_body> parser{std::move(head)};
            parser.body_limit(limit);
            stream.expires_after(idle_timeout);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == http::error::body_limit) co_return text(413, "Request body too large");
            if (ec) co_return Response{.status = 0, .headers = {}, .body = {}, .file = {}};
            request.body = std::move(parser.get().body());
            request.body_size = request.body.size();
            co_return std::nullopt;
        }

        // A fresh random name under upload_dir for every upload.
        std::filesystem::path path = config.upload_dir / ("upload-" + Uuid::new_v4().to_string());
        // O_EXCL refuses to reuse an existing file, and 0600 leaves it readable only by the
        // server's user.
        int fd = co_await on_workers([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
        if (fd < 0) {
            vorlane::log("[http] cannot create {}: {}", path.string(), std::strerror(errno));
            co_return text(500, "Internal server error");
        }
        // Set right after the file is created, so remove_body_file deletes it even when reading
        // fails.
        request.body_file = path;
        http::request_parser<http::buffer_body> parser{std::move(head)};
        parser.body_limit(limit);
        std::vector<char> chunk(chunk_bytes);
        std::optional<Response> failed;
        while (!parser.is_done()) {
            // Each round points the body at the whole chunk. After the read, body().size is the
            // part left unfilled.
            parser.get().body().data = chunk.data();
            parser.get().body().size = chunk.size();
            stream.expires_after(idle_timeout);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            // need_buffer only means the chunk is full, which is the normal way each round ends.
            if (ec == http::error::need_buffer) ec = {};
            if (ec == http::error::body_limit) {
                failed = text(413, "Request body too large");
                break;
            }
            if (ec) {
                failed = Response{.status = 0, .headers = {}, .body = {}, .file = {}};
                break;
            }
            size_t got = chunk.size() - parser.get().body().size;
            // Nothing was read into the chunk, for example when only chunked-encoding framing
            // arrived.
            if (got == 0) continue;
            bool ok = co_await on_workers([&] { return write_fully(fd, chunk.data(), got); });
            if (!ok) {
                vorlane::log("[http] cannot write {}: {}", path.string(), std::strerror(errno));
                // Any failed write is answered as 507, and errno is logged for the real cause.
                failed = text(507, "Server storage is full");
                break;
            }
            // body_size counts only bytes that were written to the file.
            request.body_size += got;
        }
        // The descriptor is closed on every path once it is open. The file itself stays for the
        // handler.
        co_await on_workers([fd] { return ::close(fd); });
        co_return failed;
    }

    asio::awaitable<int> remove_body_file(Request& request) {
        if (request.body_file.empty()) co_return 0;
        co_return co_await on_workers([&] {
            std::error_code ignored;
            // The error is ignored, because the handler may already have moved or removed the
            // file.
            std::filesystem::remove(request.body_file, ignored);
            return 0;
        });
    }

    asio::awaitable<bool> write(beast::tcp_stream& stream, const Request& request, Response& response, bool keep_alive) {
        error_code ec;
        // For HEAD only the header is sent. prepare_payload still sets Content-Length from the
        // body, so HEAD reports the length a GET would get.
        bool head_only = request.method == "HEAD";
        stream.expires_after(idle_timeout);
        if (!response.file) {
            http::response<http::string_body> message{static_cast<http::status>(response.status), 11};
            for (const auto& [name, value] : response.headers) message.set(name, value);
            message.keep_alive(keep_alive);
            message.body() = std::move(response.body);
            message.prepare_payload();
            if (head_only) {
                http::response_serializer<http::string_body> serializer{message};
                co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
            } else {
                co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
            }
            co_return !ec;
        }

        const FileSlice& slice = *response.file;
        http::response<http::buffer_body> message{static_cast<http::status>(response.status), 11};
        for (const auto& [name, value] : response.headers) message.set(name, value);
        message.keep_alive(keep_alive);
        // The length comes from the slice before any bytes are read. A file that turns out shorter
        // therefore sends a short body under a header that claims more.
        message.content_length(slice.length);
        message.body().data = nullptr;
        // more = false tells the serializer the body is already complete.
        message.body().more = !head_only && slice.length > 0;
        http::response_serializer<http::buffer_body> serializer{message};
        co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        if (head_only || slice.length == 0) co_return true;

        // Failing here, after the header is sent, returns false, and serve closes the connection.
        int fd = co_await on_workers([&] { return ::open(slice.path.c_str(), O_RDONLY | O_CLOEXEC); });
        if (fd < 0) co_return false;
        std::vector<char> chunk(chunk_bytes);
        uint64_t position = slice.offset;
        uint64_t remaining = slice.length;
        while (remaining > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, chunk.size()));
            // pread reads at an explicit offset, so the loop keeps its own position and never
            // moves the descriptor's.
            ssize_t got = co_await on_workers([&] { return ::pread(fd, chunk.data(), want, static_cast<off_t>(position)); });
            if (got <= 0) break;  // the file shrank under us: the client sees a short body
            position += static_cast<uint64_t>(got);
            remaining -= static_cast<uint64_t>(got);
            message.body().data = chunk.data();
            message.body().size = static_cast<size_t>(got);
            // more turns false on the last chunk, which ends the body.
            message.body().more = remaining > 0;
            stream.expires_after(idle_timeout);
            co_await http::async_write(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
            // need_buffer after a chunk is written is normal: the serializer wants the next chunk.
            if (ec == http::error::need_buffer) ec = {};
            if (ec) break;
        }
        co_await on_workers([fd] { return ::close(fd); });
        // True only when every byte of the slice went out. A short body returns false, so serve
        // drops the connection.
        co_return !ec && remaining == 0;
    }

    ListenerConfig config;
    const Dispatcher& dispatcher;
    Upgrades& upgrades;
    asio::thread_pool workers;
    // Read by every loop thread and set by stop, hence atomic.
    std::atomic<bool> stopping{false};
    std::atomic<int> in_flight{0};
    // Empty until bind succeeds, and serve relies on it being set.
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    // Last, so the loops (and the connections suspended in them) go first.
    std::vector<std::unique_ptr<asio::io_context>> loops;
};

Listener::Listener(ListenerConfig config, const Dispatcher& dispatcher, Upgrades& upgrades)
    : impl_(std::make_unique<Impl>(std::move(config), dispatcher, upgrades)) {}

// A grace of zero means the destructor does not wait for requests in progress.
Listener::~Listener() { stop(std::chrono::milliseconds(0)); }

std::expected<void, std::string> Listener::bind() {
    auto& impl = *impl_;
    error_code ec;
    auto address = asio::ip::make_address(impl.config.address, ec);
    if (ec) return std::unexpected(fmt::format("not an IP address: {}", impl.config.address));
    tcp::endpoint endpoint{address, impl.config.port};
    // The acceptor lives on loop 0, where accept_loop runs and where stop closes it.
    impl.acceptor.emplace(*impl.loops[0]);
    impl.acceptor->open(endpoint.protocol(), ec);
    // reuse_address lets a restarted server bind the port again while old connections are still
    // closing.
    if (!ec) impl.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl.acceptor->bind(endpoint, ec);
    if (!ec) impl.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        return std::unexpected(fmt::format("cannot listen on {}:{}: {}", impl.config.address, impl.config.port, ec.message()));
    }
    return {};
}

void Listener::serve() {
    auto& impl = *impl_;
    // accept_loop dereferences the acceptor, so bind must have succeeded before this call.
    asio::co_spawn(*impl.loops[0], impl.accept_loop(), asio::detached);
    for (auto& loop : impl.loops) {
        // One thread per loop. The captured reference stays valid because loops is not changed
        // after construction.
        impl.threads.emplace_back([&loop] { loop->run(); });
    }
}

uint16_t Listener::port() const {
    error_code ec;
    // Reports the bound port, such as the one the system chose when port 0 was configured, and 0
    // before bind.
    return impl_->acceptor ? impl_->acceptor->local_endpoint(ec).port() : 0;
}

void Listener::stop(std::chrono::milliseconds grace) {
    auto& impl = *impl_;
    // Returns at once when serve never ran or stop already finished, so a second call, such as the
    // destructor's, does nothing.
    if (impl.threads.empty()) return;
    impl.stopping = true;
    // The close is posted to the acceptor's own loop, since Asio objects must not be used from two
    // threads at once.
    asio::post(*impl.loops[0], [&impl] {
        error_code ignored;
        impl.acceptor->close(ignored);
    });
    auto deadline = std::chrono::steady_clock::now() + grace;
    // Polls every 10 ms until the in-flight count reaches zero or the grace runs out.
    while (impl.in_flight > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Upgraded connections are ended only after plain requests have drained or the grace has
    // passed.
    impl.upgrades.end_all(upgraded_close_wait);
    impl.guards.clear();
    // Connections still suspended in the loops are abandoned, and they are destroyed together with
    // the loops.
    for (auto& loop : impl.loops) loop->stop();
    for (auto& thread : impl.threads) thread.join();
    impl.threads.clear();
    // Work still running may post back to the stopped loops; it must end before they go.
    impl.workers.join();
}

}  // namespace vorlane::server
