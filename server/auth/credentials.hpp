// Passwords and bearer tokens. Passwords are kept only as argon2id hashes; tokens are 256
// random bits handed to the client once and kept only as their SHA-256.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlane::server {

// What is wrong with a new password (too short, too long); nothing when it will do.
std::optional<std::string> new_password_problem(std::string_view password);

// An argon2id hash in the standard "$argon2id$..." form.
std::string hash_password(std::string_view password);
bool verify_password(std::string_view password, const std::string& hash);
// Spends the time of one verification, so an unknown e-mail answers as slowly as a known one.
void verify_password_decoy(std::string_view password);

// A fresh bearer token (URL-safe base64, 43 characters).
std::string new_token();
// The form a token is stored and looked up in (lower-case hex SHA-256).
std::string token_hash(std::string_view token);

}  // namespace vorlane::server
