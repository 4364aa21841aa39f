/*
 * Trims and lower-cases e-mail text byte by byte. It accepts as an address only text passing cheap
 * structural checks.
 */
#include "server/auth/email.hpp"

#include <algorithm>
#include <cctype>

namespace vorlane::server {

std::string normalized_email(std::string_view text) {
    std::string email = trimmed(text);
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return email;
}

bool is_plausible_email(std::string_view email) {
    auto at = email.find('@');
    if (email.size() > 254 || at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    auto domain = email.substr(at + 1);
    auto dot = domain.find('.');
    if (dot == 0 || dot == std::string_view::npos || domain.ends_with('.')) return false;
    return std::none_of(email.begin(), email.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

}  // namespace vorlane::server
