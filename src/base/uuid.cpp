/*
 * Parses UUIDs from four text forms, makes random version-4 UUIDs and formats them. Uuid::parse
 * chooses a form from the text's length alone and hands the text to parse_hyphenated or
 * parse_simple. Both fill 16 zeroed bytes two hex digits at a time, high nibble first. Error
 * positions are 1-based and counted in the whole input, hence the offset passed in. new_v4 fills
 * the bytes from getrandom, then stamps the version and variant bits; to_string writes the
 * lower-case hyphenated form.
 */
#include "base/uuid.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace vorlane {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Describes a character for an error message; multi-byte text shows its first byte's position.
std::string describe_char(char c) {
    // Printable ASCII is quoted as itself and anything else is shown in hex, so a control byte
    // cannot garble the message; positions count bytes, so a multi-byte character is reported by
    // its first byte.
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02x}", u);
}

// Parses the 36-character hyphenated form (hyphens after 8, 12, 16 and 20 digits).
std::expected<Uuid, std::string> parse_hyphenated(std::string_view s, size_t offset) {
    // Indices into the 36-character text: 8 digits, a hyphen at 8, 4 digits, a hyphen at 13, and
    // so on, leaving exactly 32 digits for 16 bytes.
    static constexpr size_t kHyphens[] = {8, 13, 18, 23};
    std::array<uint8_t, 16> bytes{};
    size_t digit = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        bool hyphen_here = i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3];
        if (hyphen_here) {
            if (s[i] != '-') {
                return std::unexpected(fmt::format("invalid group separator {} at position {}, expected '-'",
                                                   describe_char(s[i]), i + offset + 1));
            }
            continue;
        }
        int v = hex_value(s[i]);
        if (v < 0) {
            return std::unexpected(fmt::format("invalid character {} at position {}, expected a hexadecimal digit",
                                               describe_char(s[i]), i + offset + 1));
        }
        // `digit` counts only hex digits, so hyphens do not shift the byte index; an even digit
        // fills the high nibble and an odd one the low. For example, "a3" gives 0xa0 and then
        // 0xa3.
        bytes[digit / 2] = static_cast<uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
        ++digit;
    }
    return Uuid(bytes);
}

std::expected<Uuid, std::string> parse_simple(std::string_view s) {
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < s.size(); ++i) {
        int v = hex_value(s[i]);
        if (v < 0) {
            return std::unexpected(fmt::format("invalid character {} at position {}, expected a hexadecimal digit",
                                               describe_char(s[i]), i + 1));
        }
        // The caller passes exactly 32 characters, so i / 2 stays within 0..15.
        bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] | (i % 2 == 0 ? v << 4 : v));
    }
    return Uuid(bytes);
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    // Length alone picks the form, so a 36-character text with a wrong separator still reaches
    // parse_hyphenated, which names the bad character and its position.
    if (text.size() == 36) return parse_hyphenated(text, 0);
    if (text.size() == 32) return parse_simple(text);
    // Offset 1 counts the opening brace, so a bad first digit inside the braces is reported at
    // position 2.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return parse_hyphenated(text.substr(1, 36), 1);
    }
    // 45 is the 9-character prefix plus 36; the prefix comparison is byte for byte, so only the
    // lower-case "urn:uuid:" matches.
    if (text.size() == 45 && text.substr(0, kUrn.size()) == kUrn) {
        return parse_hyphenated(text.substr(kUrn.size()), kUrn.size());
    }
    if (text.empty()) {
        return std::unexpected(std::string("empty text, expected a UUID"));
    }
    return std::unexpected(fmt::format(
        "invalid length {}, expected 36 characters (hyphenated), 32 hexadecimal digits, a braced or a urn:uuid: form",
        text.size()));
}

Uuid Uuid::new_v4() {
    std::array<uint8_t, 16> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may fill fewer bytes than asked or be interrupted, so the loop resumes at
        // `filled` until all 16 are set and retries on EINTR.
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No secure randomness means no identifier worth handing out.
            throw std::runtime_error("getrandom failed");
        }
        filled += static_cast<size_t>(n);
    }
    // Byte 6 keeps its low nibble under a 4, and byte 8 its low six bits under binary 10: 0xd7
    // becomes 0x47 and 0xff becomes 0xbf.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string Uuid::to_string() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in
        // all, as reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes_[i] >> 4]);
        out.push_back(kHex[bytes_[i] & 0x0f]);
    }
    return out;
}

}  // namespace vorlane
