/*
 * Turns a parsed request header into either a route to run or an immediate answer. It runs a
 * route's precheck and handler, turning any std::exception into a logged 500, adds CORS headers
 * for listed origins, and writes the access log line. For each request the listener calls start
 * first, then precheck and finish when a route matched, and decorate and log on every answer.
 */
#include "server/http/dispatcher.hpp"

#include "base/log.hpp"

#include <exception>

namespace vorlane::server {

Dispatcher::Dispatcher(const Router& router, std::set<std::string> origins)
    : router_(router), origins_(std::move(origins)) {}

Dispatcher::Start Dispatcher::start(Request& request) const {
    if (request.method == "OPTIONS") {
        // A preflight never reaches a handler. An unknown path gets 404, and an unlisted origin
        // gets a bare 204 without the CORS headers.
        if (!router_.knows_path(request.path)) return {nullptr, text(404, "Not found")};
        Response preflight = no_content();
        const std::string* origin = request.header("origin");
        if (origin && origins_.contains(*origin)) {
            preflight.header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
            preflight.header("Access-Control-Allow-Headers", "Authorization, Content-Type");
            preflight.header("Access-Control-Max-Age", "600");
        }
        return {nullptr, std::move(preflight)};
    }
    // HEAD is answered as GET without the body.
    std::string method = request.method;
    // The method is rewritten only for matching and then restored, so the log and the response
    // writer still see HEAD and leave the body out.
    if (method == "HEAD") request.method = "GET";
    auto match = router_.match(request);
    request.method = method;
    if (match.route) return {match.route, std::nullopt};
    // A 405 means the path is known but the method is not. Any status other than 405 or 400 is
    // answered as Not found.
    switch (match.status) {
        case 405: return {nullptr, text(405, "Method not allowed")};
        case 400: return {nullptr, text(400, "Malformed path")};
        default: return {nullptr, text(404, "Not found")};
    }
}

std::optional<Response> Dispatcher::precheck(const Route& route, Request& request, uint64_t& body_limit) const {
    try {
        // The precheck may change body_limit through the reference, and the listener then uses
        // that limit for the body.
        return route.precheck(request, body_limit);
    } catch (const std::exception& e) {
        vorlane::log("[http] {} {} failed before its body: {}", request.method, route.pattern, e.what());
        return text(500, "Internal server error");
    }
}

Response Dispatcher::finish(const Route& route, Request& request) const {
    try {
        return route.handler(request);
    } catch (const std::exception& e) {
        vorlane::log("[http] {} {} failed: {}", request.method, route.pattern, e.what());
        return text(500, "Internal server error");
    }
}

void Dispatcher::decorate(const Request& request, Response& response) const {
    const std::string* origin = request.header("origin");
    if (!origin || !origins_.contains(*origin)) return;
    response.header("Access-Control-Allow-Origin", *origin);
    response.header("Vary", "Origin");
    // Preflights get no Expose-Headers. Other answers expose the length and range headers that
    // partial file downloads need.
    if (request.method != "OPTIONS") {
        response.header("Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges");
    }
}

void Dispatcher::log(const Request& request, const Route* route, const Response& response,
                     std::chrono::steady_clock::duration took) const {
    // Routes marked secret_path log their pattern rather than the real path, so the values inside
    // the path stay out of the log.
    const std::string& path = route && route->secret_path ? route->pattern : request.path;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    vorlane::log("[http] {} {} {} {} {} ms", request.remote_address, request.method, path, response.status, ms);
}

}  // namespace vorlane::server
