// Storage addresses that carry their own permission: an HMAC-SHA256 over the method, the
// object key, the expiry and the content type, so an address lets exactly one kind of
// request on one object until it expires, without any other credential.
#pragma once

#include "server/auth/secret.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlane::server {

class UrlSigner {
public:
    // `public_url`: the server's address as clients reach it, without a trailing "/".
    UrlSigner(const Secret& secret, std::string public_url) : secret_(secret), public_url_(std::move(public_url)) {}

    // "{public_url}/storage/{key}?exp={expires_at}&ct={content_type}&sig={signature}"; the
    // content type is empty for downloads.
    std::string sign(std::string_view method, std::string_view key, std::string_view content_type,
                     int64_t expires_at_s) const;

    enum class Verdict { ok, expired, bad_signature };
    Verdict verify(std::string_view method, std::string_view key, std::string_view content_type,
                   std::string_view expires_at_s, std::string_view signature, int64_t now_s) const;

    const std::string& public_url() const { return public_url_; }

private:
    std::string mac(std::string_view method, std::string_view key, std::string_view content_type,
                    std::string_view expires_at_s) const;

    Secret secret_;
    std::string public_url_;
};

}  // namespace vorlane::server
