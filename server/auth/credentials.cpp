/*
 * Implements the credential helpers with libsodium. Passwords are hashed and checked with
 * crypto_pwhash_str at the interactive limits. Bearer tokens are 32 random bytes in URL-safe
 * base64 without padding, and only token_hash(token) is meant to be kept.
 */
#include "server/auth/credentials.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace vorlane::server {

std::string hash_password(std::string_view password) {
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("password hashing ran out of memory");
    }
    // The buffer was zero-filled, so the hash string is NUL-terminated inside it.
    return out.data();
}

bool verify_password(std::string_view password, const std::string& hash) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void verify_password_decoy(std::string_view password) {
    // The function-local static computes the decoy hash once, on first use, and reuses it
    // afterwards.
    static const std::string decoy = hash_password("a password no account has");
    verify_password(password, decoy);
}

std::string new_token() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // ENCODED_LEN counts the terminating NUL: 32 bytes give 43 characters plus 1.
    std::array<char, sodium_base64_ENCODED_LEN(32, variant)> text{};
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    return text.data();
}

std::string token_hash(std::string_view token) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(token.data()), token.size());
    // A 32-byte digest gives 64 hex digits plus a NUL.
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return hex.data();
}

std::optional<std::string> new_password_problem(std::string_view password) {
    // The limits count bytes, not characters.
    if (password.size() < 8) return "Password must be at least 8 characters";
    if (password.size() > 1024) return "Password must be at most 1024 characters";
    return std::nullopt;
}

}  // namespace vorlane::server
