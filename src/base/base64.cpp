/*
 * Decodes strict base64 text into bytes. A compile-time table maps each byte to its 6-bit alphabet
 * value, or to -1 when it is not in the alphabet. The decoder packs each group of four symbols
 * into 24 bits, then emits three bytes, or fewer in a padded last group.
 */
#include "base/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace vorlane {
namespace {

constexpr std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) values[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return values;
}();

}  // namespace

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected("Invalid input length.");
    size_t padding = 0;
    // Only trailing '=' count as padding; an '=' anywhere else meets -1 in the table and fails as
    // an invalid symbol.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t group = 0; group < text.size(); group += 4) {
        uint32_t bits = 0;
        bool last = group + 4 == text.size();
        for (size_t i = 0; i < 4; ++i) {
            size_t offset = group + i;
            auto c = static_cast<uint8_t>(text[offset]);
            // A padding '=' adds six zero bits so the last group still fills 24 bits.
            if (c == '=' && last && i >= 4 - padding) {
                bits <<= 6;
                continue;
            }
            int8_t value = kValues[c];
            if (value < 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, offset));
            bits = bits << 6 | static_cast<uint32_t>(value);
        }
        // Bits the padding hides must be zero, or one text would stand for several byte strings.
        if (last && ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0))) {
            return std::unexpected("Invalid padding.");
        }
        // For "TQ==", T=19 and Q=16 give bits 0x4D0000. One byte, 0x4D, is emitted, and the low 16
        // bits are zero, so the padding check passes.
        bytes.push_back(static_cast<uint8_t>(bits >> 16));
        if (!last || padding < 2) bytes.push_back(static_cast<uint8_t>(bits >> 8));
        if (!last || padding < 1) bytes.push_back(static_cast<uint8_t>(bits));
    }
    return bytes;
}

}  // namespace vorlane
