// Turning file-system bytes into text for the interface.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// `bytes` as UTF-8 text: every ill-formed sequence becomes U+FFFD, valid text is unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vorlane
