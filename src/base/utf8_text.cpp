/*
 * Converts raw bytes into UTF-8 text, checks whether bytes are well-formed UTF-8, and trims text.
 * Both UTF-8 functions step with ICU's U8_NEXT, which reads one code point or one maximal
 * ill-formed subsequence per call and moves `i` forward by at least one byte, so each loop ends.
 */
#include "base/utf8_text.hpp"

#include <unicode/utf8.h>

#include <cctype>

namespace vorlane {

std::string lossy_utf8(std::string_view bytes) {
    // "\xEF\xBF\xBD" is U+FFFD; each maximal ill-formed subsequence is replaced once,
    // the practice Unicode recommends and ICU's U8_NEXT implements.
    std::string out;
    // Only a lower bound: each ill-formed byte run grows to three bytes, so a string of stray 0xFF
    // bytes comes out three times its input size.
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        int64_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            // A well-formed code point is copied as its original bytes from `start` up to the new
            // `i`, so valid input comes out byte for byte unchanged.
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// The cast to unsigned char keeps bytes above 0x7F from reaching std::isspace as negative values,
// which it does not accept; an all-space input empties the view and yields an empty string.
std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace vorlane
