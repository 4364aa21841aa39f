/*
 * Maps the store interface onto S3 requests. Client addresses and the server's own requests are
 * both SigV4-presigned by the one signer. Own requests go through send_store_request, and each
 * method turns the status code into a value, an absence or an error. remove logs failures instead
 * of returning them, and remove_folder pages through a listing before removing keys one at a time.
 */
#include "server/storage/s3_object_store.hpp"

#include "base/log.hpp"
#include "server/storage/s3_listing.hpp"
#include "server/storage/store_request.hpp"

#include <fmt/format.h>

#include <chrono>

namespace vorlane::server {
namespace {

// Long enough for a request that waits out the whole time-out, short enough to be of no use
// to anyone who might see one.
constexpr int64_t own_url_life_s = 300;
// A listing page's XML names up to a thousand keys of a few hundred bytes each.
constexpr size_t max_listing_bytes = 4u << 20;

// Wall-clock seconds since the epoch, the same clock that expiry times use.
int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string status_error(const StoreReply& reply, std::string_view what) {
    return fmt::format("HTTP {} for {}", reply.status, what);
}

}  // namespace

// init_store_requests runs in the constructor, so every request this store sends comes after it.
S3ObjectStore::S3ObjectStore(S3Settings settings) : bucket_(settings.bucket), signer_(settings) {
    init_store_requests();
}

std::string S3ObjectStore::own_url(std::string_view method, std::string_view key,
                                   std::vector<std::pair<std::string, std::string>> query) const {
    // Own requests never sign a content type and live for own_url_life_s seconds from now.
    return signer_.presign({.method = method,
                            .key = key,
                            .content_type = {},
                            .query = std::move(query),
                            .now_s = now_s(),
                            .expires_in_s = own_url_life_s});
}

std::string S3ObjectStore::upload_url(std::string_view key, std::string_view content_type, int64_t expires_at_s) const {
    // The absolute expiry becomes a lifetime from now; for example, expires_at_s 1000 at now 700
    // gives 300 seconds.
    int64_t now = now_s();
    // "image/*" stands for several types; leaving it unsigned lets the client send any of them.
    bool one_type = !content_type.ends_with("/*");
    return signer_.presign({.method = "PUT",
                            .key = key,
                            .content_type = one_type ? content_type : std::string_view(),
                            .query = {},
                            .now_s = now,
                            .expires_in_s = expires_at_s - now});
}

std::string S3ObjectStore::download_url(std::string_view key, int64_t expires_at_s) const {
    int64_t now = now_s();
    return signer_.presign(
        {.method = "GET", .key = key, .content_type = {}, .query = {}, .now_s = now, .expires_in_s = expires_at_s - now});
}

std::expected<std::optional<uint64_t>, std::string> S3ObjectStore::size_of(std::string_view key) const {
    auto reply = send_store_request({.method = "HEAD", .url = own_url("HEAD", key), .headers = {}, .max_body = 0});
    if (!reply) return std::unexpected(reply.error());
    // 404 means the object is absent; any other status but 200 is an error, as is a 200 with no
    // length.
    if (reply->status == 404) return std::nullopt;
    if (reply->status != 200) return std::unexpected(status_error(*reply, fmt::format("the size of {}", key)));
    if (!reply->content_length) return std::unexpected(fmt::format("no size given for {}", key));
    return reply->content_length;
}

std::expected<std::string, std::string> S3ObjectStore::first_bytes(std::string_view key, size_t count) const {
    // Asking for zero bytes needs no request, and returning early keeps count - 1 from wrapping
    // around.
    if (count == 0) return std::string();
    auto reply = send_store_request({.method = "GET",
                                     .url = own_url("GET", key),
                                     .headers = {fmt::format("Range: bytes=0-{}", count - 1)},
                                     .max_body = count});
    if (!reply) return std::unexpected(reply.error());
    // 416: the object is there but holds no bytes at all.
    if (reply->status == 404 || reply->status == 416) return std::string();
    // 200, a whole-object answer, is accepted as well as 206; max_body is set to count in both
    // cases.
    if (reply->status != 200 && reply->status != 206) {
        return std::unexpected(status_error(*reply, fmt::format("the first bytes of {}", key)));
    }
    return std::move(reply->body);
}

void S3ObjectStore::remove(std::string_view key) {
    // An invalid key sends no request and logs nothing.
    if (!is_valid_object_key(key)) return;
    auto reply = send_store_request({.method = "DELETE", .url = own_url("DELETE", key), .headers = {}, .max_body = 0});
    if (!reply) {
        vorlane::log("[storage] cannot remove {}: {}", key, reply.error());
    } else if (reply->status != 204 && reply->status != 200 && reply->status != 404) {
        vorlane::log("[storage] cannot remove {}: {}", key, status_error(*reply, "the removal"));
    }
}

std::expected<std::vector<std::string>, std::string> S3ObjectStore::list(const std::string& prefix) const {
    std::vector<std::string> keys;
    std::string token;
    do {
        // list-type 2 selects ListObjectsV2; from the second request on, the previous page's token
        // is added.
        std::vector<std::pair<std::string, std::string>> query{{"list-type", "2"}, {"prefix", prefix}};
        if (!token.empty()) query.emplace_back("continuation-token", token);
        auto reply = send_store_request(
            {.method = "GET", .url = own_url("GET", "", std::move(query)), .headers = {}, .max_body = max_listing_bytes});
        // A failure on any page drops every key gathered so far, so remove_folder then removes
        // nothing rather than part of the folder.
        if (!reply) return std::unexpected(reply.error());
        if (reply->status != 200) return std::unexpected(status_error(*reply, fmt::format("the listing of {}", prefix)));
        auto page = parse_listing(reply->body);
        if (!page) return std::unexpected(page.error());
        keys.insert(keys.end(), page->keys.begin(), page->keys.end());
        token = std::move(page->next_token);
    } while (!token.empty());
    return keys;
}

void S3ObjectStore::remove_folder(std::string_view folder) {
    // Never an empty or odd prefix: that would list, and remove, far more than one folder.
    if (!is_valid_object_key(folder)) return;
    // The trailing "/" keeps folder "takes/p1" from matching "takes/p10/...".
    std::string prefix = fmt::format("{}/", folder);
    auto keys = list(prefix);
    if (!keys) {
        vorlane::log("[storage] cannot list {}: {}", prefix, keys.error());
        return;
    }
    for (const auto& key : *keys) {
        // Each key is checked against the prefix again before removal; remove logs its own
        // failures, and the loop carries on.
        if (key.starts_with(prefix)) remove(key);
    }
}

std::expected<void, std::string> S3ObjectStore::check() const {
    // A HEAD with an empty key is the health request, and only 200 passes; the error names the
    // bucket.
    auto reply = send_store_request({.method = "HEAD", .url = own_url("HEAD", ""), .headers = {}, .max_body = 0});
    if (!reply) return std::unexpected(reply.error());
    if (reply->status != 200) return std::unexpected(status_error(*reply, fmt::format("the bucket {}", bucket_)));
    return {};
}

}  // namespace vorlane::server
