// AWS Signature Version 4 in the query string: an address that carries its own permission for
// one request on a bucket or an object of it, until it expires. The payload is never signed
// (UNSIGNED-PAYLOAD), so a client streams its upload without hashing it first.
#pragma once

#include "server/config.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane::server {

// The longest life S3 allows a presigned address.
inline constexpr int64_t max_presigned_life_s = 7 * 24 * 3600;

struct PresignRequest {
    std::string_view method;        // GET, PUT, HEAD or DELETE
    std::string_view key;           // empty: the bucket itself
    std::string_view content_type;  // signed as a header when not empty: the request must send it exactly
    std::vector<std::pair<std::string, std::string>> query;  // further parameters, signed with the rest
    int64_t now_s = 0;              // the signing time, seconds since 1970 UTC
    int64_t expires_in_s = 0;       // kept between 1 and max_presigned_life_s
};

class SigV4Signer {
public:
    explicit SigV4Signer(const S3Settings& settings);

    // The complete address, "X-Amz-Signature" last.
    std::string presign(const PresignRequest& request) const;

    // The steps `presign` takes, each as AWS defines it.
    std::string canonical_request(const PresignRequest& request) const;
    std::string string_to_sign(const PresignRequest& request) const;
    std::string signature(const PresignRequest& request) const;

private:
    struct Parts {
        std::string host;   // the bucket's host when virtual-hosted
        std::string path;   // URI-encoded, "/" kept
        std::string query;  // sorted, without the signature
        std::string signed_headers;
    };
    Parts parts(const PresignRequest& request) const;

    std::string scheme_;     // "https"
    std::string host_;       // as clients send it in "Host": no default port
    std::string base_path_;  // any path the endpoint has, without a trailing "/"
    std::string bucket_;
    bool path_style_;
    std::string region_;
    std::string access_key_;
    std::string secret_key_;
};

// S3's URI encoding: letters, digits and "-._~" as they are, every other byte as %XX in
// capitals; "/" too unless `keep_slash`.
std::string uri_encode(std::string_view text, bool keep_slash);

}  // namespace vorlane::server
