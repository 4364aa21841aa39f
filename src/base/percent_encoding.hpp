// Text made safe to stand in one part of a URL.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// Every byte outside RFC 3986's unreserved characters as %XX, so "/", "?", "#" or ".." cannot
// change what an address names.
std::string percent_encode(std::string_view text);

}  // namespace vorlane
