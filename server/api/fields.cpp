/*
 * Reads the members of a parsed JSON body for the routes, and each reader gives back either the
 * checked value or a ready 400 response whose text names the field and its rule. text_value trims,
 * checks UTF-8 and counts code points. text_list_value runs text_value on every item of an array.
 * integer_value takes both the signed and the unsigned JSON number kinds. unknown_member lets a
 * route refuse members it does not know.
 */
#include "server/api/fields.hpp"

#include "base/utf8_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace vorlane::server {
namespace {

// Counts code points by skipping continuation bytes (10xxxxxx), so "né" is 3 bytes but 2
// characters; text_value calls it only after the UTF-8 check has passed.
size_t char_count(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // every byte but continuation bytes
    }));
}

}  // namespace

std::expected<std::string, Response> text_value(const Json& value, std::string_view name, size_t min_chars,
                                                size_t max_chars) {
    // With a minimum of 0 the message states only the maximum, as in "bio must be text of at most
    // 2000 characters".
    auto refused = [&] {
        return std::unexpected(text(400, min_chars == 0 ? fmt::format("{} must be text of at most {} characters", name, max_chars)
                                                        : fmt::format("{} must be text of {} to {} characters", name,
                                                                      min_chars, max_chars)));
    };
    if (!value.is_string()) return refused();
    std::string result = trimmed(value.get_ref<const std::string&>());
    if (!is_valid_utf8(result)) return refused();
    size_t chars = char_count(result);
    if (chars < min_chars || chars > max_chars) return refused();
    return result;
}

std::expected<int64_t, Response> integer_value(const Json& value, std::string_view name, int64_t min, int64_t max) {
    bool in_range = false;
    // Unsigned JSON numbers are compared as uint64_t, so a huge value cannot wrap into range. A
    // negative `min` lets any unsigned number meet it, and a negative `max` lets none through. For
    // example, 2^63 against max 999 fails.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        in_range = min <= 0 || number >= static_cast<uint64_t>(min);
        in_range = in_range && max >= 0 && number <= static_cast<uint64_t>(max);
    } else if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        in_range = number >= min && number <= max;
    }
    // Reaching this line means the number lies within [min, max], which fits in int64_t, so the
    // read cannot overflow.
    if (in_range) return value.get<int64_t>();
    return std::unexpected(text(400, fmt::format("{} must be a whole number from {} to {}", name, min, max)));
}

std::expected<std::vector<std::string>, Response> text_list_value(const Json& value, std::string_view name,
                                                                  size_t max_items, size_t max_chars) {
    // One message covers the array and every item, so an item's own text_value error is replaced
    // by this list-wide one.
    auto refused = std::unexpected(
        text(400, fmt::format("{} must be a list of at most {} texts of 1 to {} characters", name, max_items, max_chars)));
    if (!value.is_array() || value.size() > max_items) return refused;
    std::vector<std::string> items;
    for (const auto& item : value) {
        auto checked = text_value(item, name, 1, max_chars);
        if (!checked) return refused;
        items.push_back(std::move(*checked));
    }
    return items;
}

Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Returns the first unknown name in the body's iteration order, so a body with several unknown
// names reports only that one.
std::optional<std::string> unknown_member(const Json& body, std::initializer_list<std::string_view> known) {
    for (const auto& [name, value] : body.items()) {
        if (std::find(known.begin(), known.end(), name) == known.end()) return name;
    }
    return std::nullopt;
}

}  // namespace vorlane::server
