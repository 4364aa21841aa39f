// Standard base64 (RFC 4648 alphabet, padding required), read strictly: files arrive in it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// The bytes `text` carries; the error names the first fault ("Invalid symbol 33, offset 4.",
// "Invalid input length.", "Invalid padding.").
std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace vorlane
