// Reading the members of JSON request bodies: each reader either gives the checked value or
// the 400 a route answers with, naming the field and its rule.
#pragma once

#include "server/http/message.hpp"

#include "base/utf8_text.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::server {

// A string of `min_chars` to `max_chars` characters (code points) once trimmed, valid UTF-8.
std::expected<std::string, Response> text_value(const Json& value, std::string_view name, size_t min_chars,
                                                size_t max_chars);
// A whole number from `min` to `max`.
std::expected<int64_t, Response> integer_value(const Json& value, std::string_view name, int64_t min, int64_t max);
// A list of at most `max_items` strings, each 1 to `max_chars` characters once trimmed.
std::expected<std::vector<std::string>, Response> text_list_value(const Json& value, std::string_view name,
                                                                  size_t max_items, size_t max_chars);

// The text, or JSON null when there is none.
Json nullable(const std::optional<std::string>& value);

// The first member of `body` not named in `known`, if any.
std::optional<std::string> unknown_member(const Json& body, std::initializer_list<std::string_view> known);

}  // namespace vorlane::server
