/*
 * Keeps letters, digits and -._~ and turns every other byte into uppercase %XX, so a space becomes
 * %20 and byte 0xC3 becomes %C3.
 */
#include "base/percent_encoding.hpp"

#include <fmt/format.h>

namespace vorlane {

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

}  // namespace vorlane
