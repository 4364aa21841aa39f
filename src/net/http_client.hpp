// HTTP for the project server's API and its presigned storage addresses, over libcurl.
// Bodies of takes are streamed from and to files, never held whole in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::net {

// "404 Not Found": the number and the standard reason phrase, from a table of our own
// (HTTP/2 answers carry no phrase); just the number for one outside the table.
std::string status_text(long status);
// An address is allowed only over http or https; the error says which address was refused.
std::expected<void, std::string> check_http_address(std::string_view url);
// At most 4 KiB of a response body for an error text, cut at a UTF-8 character boundary.
std::string quote_body(std::string_view body);

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent as "Authorization: Bearer {token}" on this request only: never to another host
    // a redirect leads to, never in any output of the client.
    std::string bearer_token;
    std::string content_type;
    std::string body;                 // a JSON body
    std::filesystem::path body_file;  // or a file streamed as the body
};

struct Response {
    long status = 0;
    // The whole body (`send`), or at most 4 KiB of an error answer's body (`download`).
    std::string body;
    bool ok() const { return status >= 200 && status < 300; }
};

// Bytes moved so far, and the total when known (0 when not).
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// One client per command call; not shared between threads. The error of each call is the
// transport's own description (no connection, time-out, TLS, a file that cannot be read).
class HttpClient {
public:
    struct Limits {
        std::chrono::seconds connect_timeout{30};
        // A transfer slower than this many bytes a second for `low_speed_time` is abandoned:
        // a stalled server ends the call, a slow but moving link never does.
        long low_speed_bytes = 1024;
        std::chrono::seconds low_speed_time{60};
        // Bodies kept in memory (API answers) larger than this fail the call.
        uint64_t max_memory_body = 64ull << 20;
    };
    HttpClient();
    explicit HttpClient(Limits limits);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The answer's body in memory. `progress` follows the upload of `body_file`.
    std::expected<Response, std::string> send(const Request& request, const ProgressFn& progress = {});
    // A 2xx answer's body goes into `file`: created, or continued from its current size with
    // a range request when it already holds a part (started over when the server ignores
    // the range). A transfer that breaks off after making progress is resumed the same way
    // a few times before failing. `progress` follows the file's bytes.
    std::expected<Response, std::string> download(const Request& request, const std::filesystem::path& file,
                                                  const ProgressFn& progress = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlane::net
