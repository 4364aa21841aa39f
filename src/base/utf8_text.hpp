// Telling text from bytes: file-system names and environment values are bytes.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// `bytes` as UTF-8 text: every ill-formed sequence becomes U+FFFD, valid text is unchanged.
std::string lossy_utf8(std::string_view bytes);

// `text` without leading and trailing ASCII white space.
std::string trimmed(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace vorlane
