// One blocking HTTP request to the object store, on the worker that serves the route. The
// address is a presigned one: it is never logged nor put in an error, as it carries a signature.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::server {

struct StoreReply {
    long status = 0;
    std::string body;                        // at most the request's `max_body` first bytes
    std::optional<uint64_t> content_length;  // as the reply's header gave it
};

struct StoreRequest {
    std::string_view method;  // GET, HEAD or DELETE
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    size_t max_body = 0;               // more is not read: the transfer stops there
};

// Sets libcurl up for every thread; called once before any request.
void init_store_requests();

// The reply whatever its status; the error names what kept the request from being answered
// (no connection, a time-out).
std::expected<StoreReply, std::string> send_store_request(const StoreRequest& request);

}  // namespace vorlane::server
