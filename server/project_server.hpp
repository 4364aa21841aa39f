// One running project server: its data folder opened, its routes served.
#pragma once

#include "server/config.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace vorlane::server {

namespace live {
class SessionHub;
class TalkbackHub;
}

class ProjectServer {
public:
    // Opens the data folder (creating it, its secret and its database on first start) and
    // starts listening.
    static std::expected<std::unique_ptr<ProjectServer>, std::string> start(ServerConfig config);
    ~ProjectServer();

    // The address clients use: --public-url, or http://{the bound address and port}.
    const std::string& public_url() const;
    // Where it listens, as an address on this machine: http://{bound address and port}.
    const std::string& listen_url() const;
    // Lets requests in flight finish (up to `grace`), ends the live sessions and talkback rooms,
    // then closes.
    void stop(std::chrono::milliseconds grace);
    // The live session rooms, for their counters.
    live::SessionHub& sessions();
    // The talkback rooms, for their counters.
    live::TalkbackHub& talkback();

private:
    struct Parts;
    explicit ProjectServer(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace vorlane::server
