/*
 * Builds S3 presigned addresses with AWS Signature Version 4 carried in the query string. The
 * constructor splits the configured endpoint once into scheme, host and base path. `parts` then
 * derives, per request, the host, the encoded path and the sorted query that every later step
 * shares. `canonical_request` feeds `string_to_sign`, which feeds `signature`, and `presign` joins
 * the parts with that signature. Each public step recomputes `parts` from the request alone, so
 * all of them agree whenever they are given the same request.
 */
#include "server/storage/sigv4.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace vorlane::server {
namespace {

using Digest = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

// Runs one HMAC-SHA256 with libsodium's streaming state. Since HMAC takes a key of any length, it
// can chain the derived signing keys below.
Digest hmac(std::string_view key, std::string_view message) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    Digest out{};
    crypto_auth_hmacsha256_final(&state, out.data());
    return out;
}

// Lets the 32 raw digest bytes serve as the next HMAC key without a copy. The view is valid only
// while `digest` lives, which is why each call site keeps the digest in a named local.
std::string_view as_text(const Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string hex(const Digest& digest) {
    // Holds 64 hex digits plus the terminating NUL that sodium_bin2hex writes, so the returned
    // string is exactly 64 lowercase characters.
    std::array<char, 2 * crypto_auth_hmacsha256_BYTES + 1> out{};
    sodium_bin2hex(out.data(), out.size(), digest.data(), digest.size());
    return out.data();
}

std::string sha256_hex(std::string_view text) {
    Digest digest{};
    // Gives the lowercase hex SHA-256 that the string to sign needs for the canonical request.
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return hex(digest);
}

// "20130524T000000Z"
std::string amz_time(int64_t seconds) {
    // For example, 0 seconds gives "19700101T000000Z". The first 8 characters are the date that
    // the credential scope and signing key use.
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                       utc.tm_min, utc.tm_sec);
}

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

// For example, ("a b/c", true) gives "a%20b/c", and ("a b/c", false) gives "a%20b%2Fc".
std::string uri_encode(std::string_view text, bool keep_slash) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            out += c;
        } else {
            // The cast to unsigned char makes a byte such as 0xE9 print as "%E9" rather than as a
            // sign-extended value.
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

SigV4Signer::SigV4Signer(const S3Settings& settings)
    : bucket_(settings.bucket),
      path_style_(settings.path_style),
      region_(settings.region),
      access_key_(settings.access_key),
      secret_key_(settings.secret_key) {
    std::string_view endpoint = settings.endpoint;
    auto scheme_end = endpoint.find("://");
    scheme_ = endpoint.substr(0, scheme_end);
    endpoint.remove_prefix(scheme_end == std::string_view::npos ? endpoint.size() : scheme_end + 3);
    auto slash = endpoint.find('/');
    host_ = endpoint.substr(0, slash);
    if (slash != std::string_view::npos) base_path_ = endpoint.substr(slash);
    while (base_path_.ends_with('/')) base_path_.pop_back();
    // Clients leave the scheme's own port out of "Host", and the signature covers "Host".
    std::string default_port = scheme_ == "https" ? ":443" : ":80";
    // Trims only the scheme's own port. A port such as ":9000" stays in the host and so in the
    // signed "Host".
    if (host_.ends_with(default_port)) host_.resize(host_.size() - default_port.size());
}

SigV4Signer::Parts SigV4Signer::parts(const PresignRequest& request) const {
    Parts out;
    // Virtual-hosted style puts the bucket in the host, and path style puts it in the path.
    out.host = path_style_ ? host_ : fmt::format("{}.{}", bucket_, host_);
    // An empty key gives "/bucket/" in path style and "/" otherwise, which addresses the bucket
    // itself.
    std::string resource = path_style_ ? fmt::format("/{}/{}", bucket_, request.key) : fmt::format("/{}", request.key);
    // The base path is encoded along with the resource, because the store checks the path exactly
    // as the client sends it.
    out.path = uri_encode(base_path_ + resource, true);
    out.signed_headers = request.content_type.empty() ? "host" : "content-type;host";

    std::string date = amz_time(request.now_s).substr(0, 8);
    // For example, 0 becomes 1 and ten days becomes 604800, the seven-day limit.
    int64_t life = std::clamp<int64_t>(request.expires_in_s, 1, max_presigned_life_s);
    std::vector<std::pair<std::string, std::string>> query{
        {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
        {"X-Amz-Credential", fmt::format("{}/{}/{}/s3/aws4_request", access_key_, date, region_)},
        {"X-Amz-Date", amz_time(request.now_s)},
        {"X-Amz-Expires", std::to_string(life)},
        {"X-Amz-SignedHeaders", out.signed_headers},
    };
    // Caller parameters join the signing ones before encoding, so they are covered by the
    // signature and sorted with the rest.
    query.insert(query.end(), request.query.begin(), request.query.end());
    // Sorted by encoded name, as the store sorts them when it checks.
    for (auto& [name, value] : query) {
        name = uri_encode(name, false);
        value = uri_encode(value, false);
    }
    // Sorts the pairs by encoded name, then by value for repeated names.
    std::sort(query.begin(), query.end());
    for (const auto& [name, value] : query) {
        if (!out.query.empty()) out.query += '&';
        out.query += name + "=" + value;
    }
    return out;
}

std::string SigV4Signer::canonical_request(const PresignRequest& request) const {
    auto signed_parts = parts(request);
    std::string headers = request.content_type.empty()
                              ? fmt::format("host:{}\n", signed_parts.host)
                              : fmt::format("content-type:{}\nhost:{}\n", request.content_type, signed_parts.host);
    // The header block already ends in "\n", so an empty line follows it, as the canonical form
    // requires. The body hash is replaced by UNSIGNED-PAYLOAD.
    return fmt::format("{}\n{}\n{}\n{}\n{}\nUNSIGNED-PAYLOAD", request.method, signed_parts.path, signed_parts.query,
                       headers, signed_parts.signed_headers);
}

std::string SigV4Signer::string_to_sign(const PresignRequest& request) const {
    std::string time = amz_time(request.now_s);
    // The scope here must match the X-Amz-Credential date, region and "s3" that `parts` put in the
    // query.
    return fmt::format("AWS4-HMAC-SHA256\n{}\n{}/{}/s3/aws4_request\n{}", time, time.substr(0, 8), region_,
                       sha256_hex(canonical_request(request)));
}

std::string SigV4Signer::signature(const PresignRequest& request) const {
    // Derives the signing key by chaining HMACs over date, region, service and "aws4_request",
    // starting from "AWS4" plus the secret key.
    auto date_key = hmac("AWS4" + secret_key_, amz_time(request.now_s).substr(0, 8));
    auto region_key = hmac(as_text(date_key), region_);
    auto service_key = hmac(as_text(region_key), "s3");
    auto signing_key = hmac(as_text(service_key), "aws4_request");
    return hex(hmac(as_text(signing_key), string_to_sign(request)));
}

std::string SigV4Signer::presign(const PresignRequest& request) const {
    auto signed_parts = parts(request);
    // The signature is appended after the sorted query because it is not itself part of what was
    // signed.
    return fmt::format("{}://{}{}?{}&X-Amz-Signature={}", scheme_, signed_parts.host, signed_parts.path, signed_parts.query,
                       signature(request));
}

}  // namespace vorlane::server
