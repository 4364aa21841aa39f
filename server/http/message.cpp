/*
 * Small lookups and constructors for the handler-facing request and response types. Request
 * lookups are exact map finds, while the response header lookup scans the pairs in order and
 * returns the first one whose name matches without regard to case.
 */
#include "server/http/message.hpp"

#include <strings.h>

namespace vorlane::server {

// The lookup is exact and case-sensitive, so a mixed-case name such as "Content-Type" finds
// nothing among lower-cased keys.
const std::string* Request::header(std::string_view lower_name) const {
    auto found = headers.find(std::string(lower_name));
    return found == headers.end() ? nullptr : &found->second;
}

const std::string* Request::query_value(std::string_view name) const {
    auto found = query.find(std::string(name));
    return found == query.end() ? nullptr : &found->second;
}

const std::string* Response::find_header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Checking sizes first makes strncasecmp compare whole names, so "content-type" matches
        // "Content-Type" but not "Content-Type-X".
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
    }
    return nullptr;
}

Response text(int status, std::string message) {
    Response response{.status = status, .headers = {}, .body = std::move(message), .file = {}};
    response.header("Content-Type", "text/plain; charset=utf-8");
    return response;
}

Response json(int status, const Json& value) {
    Response response{.status = status, .headers = {}, .body = value.dump(), .file = {}};
    response.header("Content-Type", "application/json");
    return response;
}

Response no_content() { return Response{.status = 204, .headers = {}, .body = {}, .file = {}}; }

}  // namespace vorlane::server
