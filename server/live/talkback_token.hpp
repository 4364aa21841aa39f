// Talkback credentials: an HS256 JWT naming one user and one project's room, signed with a key
// derived from the server's secret, so it needs no storage and dies with the secret.
#pragma once

#include "server/auth/secret.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::server {

class Router;
struct Services;

namespace live {

using TalkbackKey = std::array<uint8_t, 32>;

inline constexpr int64_t talkback_token_ttl_s = 6 * 3600;

struct TalkbackClaims {
    std::string user_id;       // "sub"
    std::string display_name;  // "name"
    std::string room;          // "room": the project id
    int64_t issued_at = 0;     // "iat", seconds since the epoch
    int64_t expires_at = 0;    // "exp"
};

// HMAC-SHA256 of a fixed label under the server's secret: a key of its own, so a talkback
// token can never pass for any other signature the server makes.
TalkbackKey talkback_key(const Secret& secret);

std::string sign_talkback_token(const TalkbackClaims& claims, const TalkbackKey& key);

struct TalkbackCheck {
    enum class Verdict { ok, expired, invalid };
    Verdict verdict = Verdict::invalid;
    TalkbackClaims claims;  // set unless invalid
};
// The signature is checked before anything in the token is believed, the expiry included.
TalkbackCheck check_talkback_token(std::string_view token, const TalkbackKey& key, int64_t now_s);

// "{ws|wss}://{rest of base_url}/ws/talkback/{project_id}" from an http(s) base address.
std::string talkback_url(std::string_view base_url, std::string_view project_id);

}  // namespace live

// POST /projects/{id}/livekit-token (server/api/talkback_routes.cpp).
void add_talkback_routes(Router& router, Services& services, const live::TalkbackKey& key);

}  // namespace vorlane::server
