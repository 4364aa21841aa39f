// E-mail addresses as accounts are keyed by: trimmed and lower-cased.
#pragma once

#include "base/utf8_text.hpp"

#include <string>
#include <string_view>

namespace vorlane::server {

std::string normalized_email(std::string_view text);
// One "@", a dotted domain, no spaces or control characters, at most 254 bytes.
bool is_plausible_email(std::string_view email);

}  // namespace vorlane::server
