// The HTTP/1.1 front: one event loop per core accepts connections and reads requests; every
// handler, database query and file read runs on the worker pool, never on an event loop.
#pragma once

#include "server/http/dispatcher.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vorlane::server {

struct ListenerConfig {
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port (see `Listener::port`)
    unsigned event_loops = 1;
    unsigned workers = 8;
    // Streamed bodies are written here first; it must be on the object store's file system.
    std::filesystem::path upload_dir;
};

// Takes a connection off HTTP once its upgrade request is admitted; runs on the connection's loop.
using TakeOver = std::function<void(boost::asio::ip::tcp::socket,
                                    boost::beast::http::request<boost::beast::http::empty_body>)>;

// The paths answered by upgrading the connection to a WebSocket.
class Upgrades {
public:
    virtual ~Upgrades() = default;
    // On the network thread: whether `path` is one of them.
    virtual bool serves(std::string_view path) const = 0;
    // On the worker pool: the HTTP answer refusing the upgrade, else what takes the connection over.
    virtual std::expected<TakeOver, Response> admit(Request& request) = 0;
    // While stopping, before the loops end: closes every connection taken over, waiting up to
    // `wait` for them to go.
    virtual void end_all(std::chrono::milliseconds wait) = 0;
};

class Listener {
public:
    Listener(ListenerConfig config, const Dispatcher& dispatcher, Upgrades& upgrades);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds the address; the error names it. Connections wait until `serve`.
    std::expected<void, std::string> bind();
    uint16_t port() const;
    // Starts accepting and answering on the event loops' threads.
    void serve();
    // Stops accepting, lets requests in flight finish for up to `grace`, ends the upgraded
    // connections, then closes every connection and joins the threads.
    void stop(std::chrono::milliseconds grace);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlane::server
