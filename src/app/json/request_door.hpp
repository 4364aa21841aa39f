// The door every request passes before it is parsed, the session's lines and the window's
// messages alike. Parsing and walking a JSON value recurse once per level of nesting, so a
// request nested without end has to be refused on its text, before any parser sees it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/json/json.hpp"

namespace vorlane {

// The largest audio file a call may carry in its arguments (`import_audio_file`'s
// `fileBytes`): half an hour of 24-bit stereo at 48 kHz. Longer files are imported by path.
inline constexpr std::size_t kMaxImportFileBytes = std::size_t{512} << 20;

// Characters of padded standard base64 that carry `bytes` bytes.
constexpr std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// The longest request read: the largest import in base64, with room for the rest of the call
// (its id, command name, track id and other arguments).
inline constexpr std::size_t kMaxRequestBytes = base64_length(kMaxImportFileBytes) + 64 * 1024;
// Arrays and objects inside one another, the request's own object counting as one.
inline constexpr std::size_t kMaxRequestDepth = 64;

inline constexpr std::string_view kInputTooLarge = "input too large";
inline constexpr std::string_view kInputNestedTooDeeply = "input nested too deeply";

// The error text for a request longer than kMaxRequestBytes or nested deeper than
// kMaxRequestDepth; nothing for one that may be parsed. The nesting is counted in one pass
// over the text, without recursion, so any text may be checked.
std::optional<std::string_view> refuse_request_text(std::string_view text);

// The request's "id" when the text shows it as a member of the outer object with a number,
// string, boolean or null value, read without building the rest: also from a text nested too
// deeply to parse, or from only the first part of one too long to keep.
std::optional<Json> read_request_id(std::string_view text);

}  // namespace vorlane
