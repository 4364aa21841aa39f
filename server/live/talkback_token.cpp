/*
 * Issues and checks talkback tokens shaped like a JWT: three base64url segments (header, payload,
 * signature) joined by dots. The signature is an HMAC-SHA256 over the text "header.payload", using
 * a key derived from the server secret. `check_talkback_token` first requires exactly two dots,
 * then checks the signature in constant time before decoding anything. It then requires HS256 and
 * the five claims, and sorts a good token into ok or expired. `talkback_url` turns an http(s) base
 * address into the matching ws(s) room address.
 */
#include "server/live/talkback_token.hpp"

#include "base/percent_encoding.hpp"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <vector>

namespace vorlane::server::live {
namespace {

using Json = nlohmann::ordered_json;
// Uses the URL-safe alphabet without '=' padding, as JWT segments do.
constexpr int base64_variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr std::string_view key_label = "vorlane talkback token key v1";

std::string base64url(std::string_view bytes) {
    // sodium_base64_ENCODED_LEN counts a terminating NUL, which is trimmed after encoding.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), base64_variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      base64_variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> from_base64url(std::string_view text) {
    // Decoding never yields more bytes than the text has characters, so text.size() bytes is
    // enough room.
    std::string out(text.size(), '\0');
    size_t length = 0;
    const char* end = nullptr;
    // The end check refuses input where decoding stops early: with no ignore set, any stray
    // character stops it before the end.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, base64_variant) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The MAC is computed over the exact text as it appears in the token, not over JSON re-encoded
// from it.
std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac(std::string_view signed_part, const TalkbackKey& key) {
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> digest{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    crypto_auth_hmacsha256_final(&state, digest.data());
    return digest;
}

const std::string* string_member(const Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// is_number_integer accepts signed and unsigned integers but refuses floats, so `"exp": 1.5` makes
// the token invalid.
std::optional<int64_t> integer_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

}  // namespace

// The server secret is the HMAC key and the fixed label is the message. The 32-byte digest becomes
// the talkback key.
TalkbackKey talkback_key(const Secret& secret) {
    TalkbackKey key{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, secret.data(), secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(key_label.data()), key_label.size());
    crypto_auth_hmacsha256_final(&state, key.data());
    return key;
}

std::string sign_talkback_token(const TalkbackClaims& claims, const TalkbackKey& key) {
    // The header never changes, so it is encoded once and reused on every call.
    static const std::string header = base64url(Json{{"alg", "HS256"}, {"typ", "JWT"}}.dump());
    Json payload{{"sub", claims.user_id},
                 {"name", claims.display_name},
                 {"room", claims.room},
                 {"iat", claims.issued_at},
                 {"exp", claims.expires_at}};
    // The signed part is the encoded header, a dot and the encoded payload. The signature is then
    // appended after a second dot.
    std::string token = header;
    token.push_back('.');
    token.append(base64url(payload.dump()));
    auto digest = mac(token, key);
    token.push_back('.');
    token.append(base64url({reinterpret_cast<const char*>(digest.data()), digest.size()}));
    return token;
}

TalkbackCheck check_talkback_token(std::string_view token, const TalkbackKey& key, int64_t now_s) {
    TalkbackCheck out;
    auto first = token.find('.');
    auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // Exactly two dots are required: "a.b" and "a.b.c.d" are both invalid. With no dot at all,
    // `second` stays npos.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return out;

    auto signature = from_base64url(token.substr(second + 1));
    // The MAC is checked before the header or payload is decoded. sodium_memcmp compares in
    // constant time.
    auto expected = mac(token.substr(0, second), key);
    if (!signature || signature->size() != expected.size() ||
        sodium_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
        return out;
    }
    auto header_text = from_base64url(token.substr(0, first));
    auto payload_text = from_base64url(token.substr(first + 1, second - first - 1));
    if (!header_text || !payload_text) return out;
    Json header = Json::parse(*header_text, nullptr, false);
    Json payload = Json::parse(*payload_text, nullptr, false);
    if (!header.is_object() || !payload.is_object()) return out;
    const std::string* alg = string_member(header, "alg");
    // A correctly signed token must still declare HS256 in its header.
    if (!alg || *alg != "HS256") return out;
    const std::string* sub = string_member(payload, "sub");
    const std::string* name = string_member(payload, "name");
    const std::string* room = string_member(payload, "room");
    auto iat = integer_member(payload, "iat");
    auto exp = integer_member(payload, "exp");
    // sub and room must be non-empty, while name may be empty. iat is required but is not compared
    // with now.
    if (!sub || sub->empty() || !name || !room || room->empty() || !iat || !exp) return out;

    out.claims = {.user_id = *sub, .display_name = *name, .room = *room, .issued_at = *iat, .expires_at = *exp};
    // A token is expired from the second named in exp onward. With exp = 1000, now 999 is ok and
    // now 1000 is expired.
    out.verdict = now_s < *exp ? TalkbackCheck::Verdict::ok : TalkbackCheck::Verdict::expired;
    return out;
}

std::string talkback_url(std::string_view base_url, std::string_view project_id) {
    std::string url;
    if (base_url.starts_with("https://")) {
        url.append("wss://").append(base_url.substr(8));
    } else if (base_url.starts_with("http://")) {
        url.append("ws://").append(base_url.substr(7));
    } else {
        url.append(base_url);
    }
    while (url.ends_with('/')) url.pop_back();
    url.append("/ws/talkback/").append(percent_encode(project_id));
    return url;
}

}  // namespace vorlane::server::live
