// The server's own view of an HTTP exchange: route handlers read a `Request` and answer a
// `Response`, and never see the network library, which only the listener includes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane::server {

using Json = nlohmann::ordered_json;

struct Request {
    std::string method;                        // "GET", "POST", ...
    std::string path;                          // the target without its query, percent-decoding left to the router
    std::map<std::string, std::string> query;  // decoded names and values
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                          // the body, unless the route takes it as a file
    std::filesystem::path body_file;           // where a streamed body was written
    uint64_t body_size = 0;                    // bytes of `body` or `body_file`
    std::string remote_address;
    std::vector<std::string> params;           // the route's {} segments, percent-decoded

    const std::string* header(std::string_view lower_name) const;
    const std::string* query_value(std::string_view name) const;
};

// A slice of a file on disk answered as the body (the object store's downloads).
struct FileSlice {
    std::filesystem::path path;
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<FileSlice> file;  // set instead of `body`

    Response& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    const std::string* find_header(std::string_view name) const;
};

// Error bodies are short plain text: the interface shows them as they stand.
Response text(int status, std::string message);
Response json(int status, const Json& value);
Response no_content();

}  // namespace vorlane::server
