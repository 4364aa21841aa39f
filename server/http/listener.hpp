// The HTTP/1.1 front: one event loop per core accepts connections and reads requests; every
// handler, database query and file read runs on the worker pool, never on an event loop.
#pragma once

#include "server/http/dispatcher.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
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

class Listener {
public:
    Listener(ListenerConfig config, const Dispatcher& dispatcher);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds the address; the error names it. Connections wait until `serve`.
    std::expected<void, std::string> bind();
    uint16_t port() const;
    // Starts accepting and answering on the event loops' threads.
    void serve();
    // Stops accepting, lets requests in flight finish for up to `grace`, then closes every
    // connection and joins the threads.
    void stop(std::chrono::milliseconds grace);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlane::server
