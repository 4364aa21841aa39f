/*
 * Sends one blocking HTTP request through a fresh libcurl easy handle and returns the status, a
 * body capped at `max_body` and any Content-Length. Headers are built into a curl_slist, and both
 * the handle and the list are freed by `CurlFree` on every return path. `keep_body` fills a `Body`
 * that the handle reaches through CURLOPT_WRITEDATA. When that body passes its cap, the transfer
 * is stopped, and the result is still reported as a reply. `init_store_requests` must run before
 * the first request.
 */
#include "server/storage/store_request.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace vorlane::server {
namespace {

// Connecting should be quick on any network a store is used over; a whole request may carry
// a listing of many keys.
constexpr long connect_timeout_s = 5;
// Bounds the whole transfer, from connecting to the last byte.
constexpr long request_timeout_s = 30;

struct Body {
    std::string bytes;
    size_t max = 0;
    bool full = false;
};

size_t keep_body(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    size_t length = size * count;
    // `bytes` never grows past `max`, so this never underflows. For example, with max 10, 6 bytes
    // stored and 8 arriving, 4 are kept and the transfer is stopped.
    size_t room = body.max - body.bytes.size();
    body.bytes.append(data, std::min(length, room));
    if (length <= room) return length;
    // Answering less than was given stops the transfer: nothing past the limit is wanted.
    body.full = true;
    return 0;
}

// One deleter type for both owned curl objects, picked by overload on the pointer type.
struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

void init_store_requests() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<StoreReply, std::string> send_store_request(const StoreRequest& request) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::unexpected("cannot start an HTTP request");
    std::unique_ptr<curl_slist, CurlFree> headers;
    for (const auto& header : request.headers) {
        // On failure the previous list is still held by `headers` and freed on return.
        curl_slist* longer = curl_slist_append(headers.get(), header.c_str());
        if (!longer) return std::unexpected("cannot start an HTTP request");
        // Appending returns the same head for a non-empty list. Resetting without releasing first
        // would free the list that `longer` points to.
        static_cast<void>(headers.release());
        headers.reset(longer);
    }
    Body body{.bytes = {}, .max = request.max_body, .full = false};
    std::array<char, CURL_ERROR_SIZE> error{};
    std::string method(request.method);

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for timeouts, which it needs when requests run on several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, request_timeout_s);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    // HEAD needs CURLOPT_NOBODY so that curl does not wait for a body. GET is curl's default, and
    // other methods are sent as a custom verb.
    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode done = curl_easy_perform(handle);
    // A write error caused by the body cap is the cap working, so the reply read so far is
    // returned.
    if (done != CURLE_OK && !(done == CURLE_WRITE_ERROR && body.full)) {
        return std::unexpected(error[0] != '\0' ? std::string(error.data()) : std::string(curl_easy_strerror(done)));
    }
    StoreReply reply;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Curl reports -1 when the reply gave no length, which leaves `content_length` empty.
    if (length >= 0) reply.content_length = static_cast<uint64_t>(length);
    reply.body = std::move(body.bytes);
    return reply;
}

}  // namespace vorlane::server
