// What happens to a request between the wire and its handler: CORS preflights, routing,
// the CORS headers of every answer, turning a failed handler into a 500, and the log line.
#pragma once

#include "server/http/router.hpp"

#include <chrono>
#include <set>
#include <string>

namespace vorlane::server {

class Dispatcher {
public:
    // `origins`: the web origins allowed to call the API from a page (the window's own first).
    Dispatcher(const Router& router, std::set<std::string> origins);

    struct Start {
        const Route* route = nullptr;
        std::optional<Response> answer;  // set when the request is answered from its header alone
    };
    // Cheap: runs on the network thread.
    Start start(Request& request) const;
    // Run on the worker pool.
    std::optional<Response> precheck(const Route& route, Request& request, uint64_t& body_limit) const;
    Response finish(const Route& route, Request& request) const;

    // The CORS headers an answer to `request` carries.
    void decorate(const Request& request, Response& response) const;
    // One line per request: never the query string, a header or a body.
    void log(const Request& request, const Route* route, const Response& response,
             std::chrono::steady_clock::duration took) const;

private:
    const Router& router_;
    std::set<std::string> origins_;
};

}  // namespace vorlane::server
