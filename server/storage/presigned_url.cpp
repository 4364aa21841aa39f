/*
 * Signs and checks this server's storage addresses with an HMAC-SHA256 keyed by the server secret.
 * sign and verify build the same message through mac, so a matching signature proves the method,
 * key, expiry and content type were signed together.
 */
#include "server/storage/presigned_url.hpp"

#include "base/percent_encoding.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <charconv>

namespace vorlane::server {

std::string UrlSigner::mac(std::string_view method, std::string_view key, std::string_view content_type,
                           std::string_view expires_at_s) const {
    // The expiry goes in as text, so verify must be given exactly the digits that sign wrote;
    // "0100" and "100" sign differently.
    std::string message = fmt::format("{}\n{}\n{}\n{}", method, key, expires_at_s, content_type);
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> digest{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, secret_.data(), secret_.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, digest.data());
    std::array<char, crypto_auth_hmacsha256_BYTES * 2 + 1> hex{};
    // The 32 digest bytes become 64 hex characters plus a terminator.
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return hex.data();
}

std::string UrlSigner::sign(std::string_view method, std::string_view key, std::string_view content_type,
                            int64_t expires_at_s) const {
    std::string expires = std::to_string(expires_at_s);
    // The key goes into the address as is, while the content type is percent-encoded for the
    // query.
    return fmt::format("{}/storage/{}?exp={}&ct={}&sig={}", public_url_, key, expires, percent_encode(content_type),
                       mac(method, key, content_type, expires));
}

UrlSigner::Verdict UrlSigner::verify(std::string_view method, std::string_view key, std::string_view content_type,
                                     std::string_view expires_at_s, std::string_view signature, int64_t now_s) const {
    std::string expected = mac(method, key, content_type, expires_at_s);
    // The lengths are compared first; sodium_memcmp then takes the same time wherever the bytes
    // differ.
    if (signature.size() != expected.size() ||
        sodium_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
        return Verdict::bad_signature;
    }
    int64_t expires = 0;
    // The expiry is parsed only after the signature matches; trailing characters or overflow count
    // as a bad signature.
    auto [end, error] = std::from_chars(expires_at_s.data(), expires_at_s.data() + expires_at_s.size(), expires);
    if (error != std::errc() || end != expires_at_s.data() + expires_at_s.size()) return Verdict::bad_signature;
    // The expiry is exclusive: at now_s equal to expires, the address has already expired.
    return now_s < expires ? Verdict::ok : Verdict::expired;
}

}  // namespace vorlane::server
