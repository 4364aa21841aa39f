// The server's signing key: 32 random bytes made at first start, kept in the data folder
// readable by the server's user alone.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vorlane::server {

using Secret = std::array<uint8_t, 32>;

// Reads the secret file, creating it (mode 0600) when it does not exist yet. Refuses a file
// of the wrong size or one that others may read.
std::expected<Secret, std::string> load_or_create_secret(const std::filesystem::path& file);

}  // namespace vorlane::server
