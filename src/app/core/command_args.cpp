/*
 * Turns a call's JSON arguments into typed values held in std::any, which Args::get later casts
 * back. Each arg:: type pairs its expected-text with a decoder, and the optional types add an
 * absent function that yields an empty std::optional of the same type. decode_args walks the
 * command's specs in order and stops at the first missing or ill-typed argument. describe,
 * invalid_type and invalid_value build the messages, and decode_integer range-checks every integer
 * against its target width.
 */
#include "app/core/command_args.hpp"

#include <fmt/format.h>

#include <limits>

#include "app/json/audio_json.hpp"
#include "app/json/request_door.hpp"

namespace vorlane {
namespace {

using Decoded = std::expected<std::any, std::string>;

// How a JSON value is named when it is not what an argument expects.
std::string describe(const Json& v) {
    // Strings are cut to their first 64 bytes plus "..." and printed through dump so quotes and
    // escapes show, as in string "abc"; floats also use dump to keep their written form.
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: {
        std::string s = v.get<std::string>();
        if (s.size() > 64) s = s.substr(0, 64) + "...";
        return fmt::format("string {}", Json(s).dump());
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

// invalid_type is for a JSON value of the wrong kind; invalid_value below is for the right kind
// outside the allowed range.
std::string invalid_type(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

// Integers are JSON numbers without a fraction that fit the target width.
template <typename T>
std::expected<T, std::string> decode_integer(const Json& v, std::string_view expected) {
    // A JSON integer held as unsigned is only compared to the maximum: 300 for uint8_t gives
    // "invalid value: integer `300`, expected u8".
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(invalid_value(v, expected));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<int64_t>();
        // Negatives are rejected before the cast to uint64_t, which would otherwise turn -1 into
        // the largest value; so -1 for u32 is an invalid value.
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0) return std::unexpected(invalid_value(v, expected));
            if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                return std::unexpected(invalid_value(v, expected));
            }
        } else {
            // Signed targets compare in int64_t; for int64_t itself this check never fails.
            if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
                return std::unexpected(invalid_value(v, expected));
            }
        }
        return static_cast<T>(i);
    }
    // Any other kind fails as a type error, and that includes floats that are whole numbers: 2.0
    // for u32 gives "invalid type: floating point `2.0`, expected u32".
    return std::unexpected(invalid_type(v, expected));
}

template <typename T>
Decoded integer_arg(const Json& v, std::string_view expected) {
    auto r = decode_integer<T>(v, expected);
    if (!r) return std::unexpected(r.error());
    // The std::any holds exactly T, so the command must read it with Args::get of the same T, or
    // any_cast throws.
    return std::any(*r);
}

Decoded decode_text(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return std::any(v.get<std::string>());
}

// The text stays base64 here; the command decodes it. Its length alone tells whether the
// file it carries is larger than any the surface takes.
Decoded decode_file_bytes(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    // Comparing the encoded length against the base64 length of the largest file rejects an
    // oversized file without decoding it; get_ref avoids copying the text before the check.
    if (v.get_ref<const std::string&>().size() > base64_length(kMaxImportFileBytes)) {
        return std::unexpected(std::string(kInputTooLarge));
    }
    return std::any(v.get<std::string>());
}

Decoded decode_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return std::any(v.get<bool>());
}

Decoded decode_f32(const Json& v) {
    // Integers are accepted as well and converted to float.
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
    return std::any(v.get<float>());
}

Decoded decode_text_array(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence of strings"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        // The first non-string element rejects the whole sequence, and the message describes only
        // that element.
        if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return std::any(std::move(out));
}

Decoded decode_bytes(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence of bytes"));
    std::vector<uint8_t> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        // Each element gets the u8 range check, so 256 or -1 fails the whole array.
        auto b = decode_integer<uint8_t>(item, "u8");
        if (!b) return std::unexpected(b.error());
        out.push_back(*b);
    }
    return std::any(std::move(out));
}

Decoded decode_f32_array(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence of f32"));
    std::vector<float> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_number()) return std::unexpected(invalid_type(item, "f32"));
        out.push_back(item.get<float>());
    }
    return std::any(std::move(out));
}

Decoded decode_input_assignment(const Json& v) {
    auto a = input_assignment_from_json(v);
    if (!a) return std::unexpected(a.error());
    return std::any(*a);
}

// The optional forms decode to std::optional<T> of the plain form's T.
template <typename T, Decoded (*Plain)(const Json&)>
Decoded optional_of(const Json& v) {
    // A decoder's error passes through unchanged. On success the T is moved out and rewrapped, so
    // the command reads std::optional<T> whether the value was given or not.
    auto r = Plain(v);
    if (!r) return r;
    return std::any(std::optional<T>(std::any_cast<T&&>(std::move(*r))));
}

template <typename T>
std::any none() {
    // Supplies the empty optional for an absent or null optional argument.
    return std::any(std::optional<T>());
}

Decoded decode_u8(const Json& v) { return integer_arg<uint8_t>(v, "u8"); }
Decoded decode_u16(const Json& v) { return integer_arg<uint16_t>(v, "u16"); }
Decoded decode_u32(const Json& v) { return integer_arg<uint32_t>(v, "u32"); }
Decoded decode_u64(const Json& v) { return integer_arg<uint64_t>(v, "u64"); }
Decoded decode_i64(const Json& v) { return integer_arg<int64_t>(v, "i64"); }

}  // namespace

namespace arg {
// Types without an absent function are required: a missing key fails, and so does null, in the
// decoder.
const ArgType text{"a string", decode_text};
const ArgType boolean{"a boolean", decode_bool};
const ArgType u8{"u8", decode_u8};
const ArgType u16{"u16", decode_u16};
const ArgType u32{"u32", decode_u32};
const ArgType u64{"u64", decode_u64};
const ArgType i64{"i64", decode_i64};
const ArgType f32{"f32", decode_f32};
const ArgType text_array{"a sequence of strings", decode_text_array};
const ArgType bytes{"a sequence of bytes", decode_bytes};
const ArgType input_assignment{"an input assignment", decode_input_assignment};
const ArgType opt_boolean{"a boolean or null", optional_of<bool, decode_bool>, none<bool>};
const ArgType opt_text{"a string or null", optional_of<std::string, decode_text>, none<std::string>};
const ArgType opt_file_bytes{"a string or null", optional_of<std::string, decode_file_bytes>, none<std::string>};
const ArgType opt_u32{"u32 or null", optional_of<uint32_t, decode_u32>, none<uint32_t>};
const ArgType opt_u64{"u64 or null", optional_of<uint64_t, decode_u64>, none<uint64_t>};
const ArgType opt_f32_array{"a sequence of f32 or null", optional_of<std::vector<float>, decode_f32_array>, none<std::vector<float>>};
}  // namespace arg

std::expected<Args, std::string> decode_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                             const Json& args) {
    Args out;
    // A command without arguments accepts any JSON here, even a non-object, without looking at it.
    if (specs.empty()) {
        return out;
    }
    if (!args.is_object()) {
        return std::unexpected(fmt::format("invalid args for command `{}`: {}", command,
                                           invalid_type(args, "a map of arguments")));
    }
    for (const ArgSpec& spec : specs) {
        auto it = args.find(spec.name);
        // For optional types a missing key and an explicit null mean the same thing. For required
        // ones, null reaches decode and fails there as an invalid type.
        if (spec.type->absent != nullptr && (it == args.end() || it->is_null())) {
            out.set(spec.name, spec.type->absent());
            continue;
        }
        if (it == args.end()) {
            return std::unexpected(fmt::format("invalid args `{}` for command `{}`: missing required key {}",
                                               spec.name, command, spec.name));
        }
        auto value = spec.type->decode(*it);
        if (!value) {
            return std::unexpected(
                fmt::format("invalid args `{}` for command `{}`: {}", spec.name, command, value.error()));
        }
        // Keys not named in specs are never read, so extra arguments are ignored.
        out.set(spec.name, std::move(*value));
    }
    return out;
}

std::expected<Uuid, std::string> parse_track_id(const std::string& text) {
    auto id = Uuid::parse(text);
    if (!id) {
        // The parser's own error text follows the fixed prefix.
        return std::unexpected(fmt::format("invalid track_id: {}", id.error()));
    }
    return *id;
}

}  // namespace vorlane
