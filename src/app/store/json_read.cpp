/*
 * Implements strict readers for the store's JSON records. Each `read_json` overload checks the
 * value's type and range and writes `out` only on success. On failure it returns a `JsonReadError`
 * with an empty path, which `nest_json_error` prefixes as the error passes up through containers
 * and fields. `describe` renders the offending value for messages.
 */
#include "app/store/json_read.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app/json/audio_json.hpp"

namespace vorlane {
namespace {

std::string describe(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: {
        std::string s = v.get<std::string>();
        // The string is cut at 64 bytes and dumped with invalid UTF-8 replaced, so a cut through a
        // multi-byte character cannot make dump throw.
        if (s.size() > 64) s = s.substr(0, 64) + "...";
        return fmt::format("string {}", Json(s).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

template <typename T>
JsonRead read_unsigned(const Json& v, T& out, std::string_view expected) {
    uint64_t value = 0;
    if (v.is_number_unsigned()) {
        value = v.get<uint64_t>();
    } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
        value = static_cast<uint64_t>(v.get<int64_t>());
    } else if (v.is_number_integer()) {
        return std::unexpected(JsonReadError{"", fmt::format("invalid value: {}, expected {}", describe(v), expected)});
    } else {
        return std::unexpected(json_type_error(v, expected));
    }
    // For example, 70000 read as u16 exceeds 65535 and is refused as an invalid value.
    if (value > std::numeric_limits<T>::max()) {
        return std::unexpected(JsonReadError{"", fmt::format("invalid value: {}, expected {}", describe(v), expected)});
    }
    out = static_cast<T>(value);
    return {};
}

template <typename T>
JsonRead read_float(const Json& v, T& out, std::string_view expected) {
    if (v.is_null()) {
        out = std::numeric_limits<T>::quiet_NaN();
        return {};
    }
    if (!v.is_number()) return std::unexpected(json_type_error(v, expected));
    double value = v.get<double>();
    // Narrowing a double beyond the float range is undefined; such a value is infinite as f32.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<T>::max())) {
        // copysign gives infinity with the value's sign, so 1e300 read as f32 becomes +infinity
        // and -1e300 becomes -infinity.
        out = std::copysign(std::numeric_limits<T>::infinity(), static_cast<T>(value > 0 ? 1 : -1));
    } else {
        out = static_cast<T>(value);
    }
    return {};
}

}  // namespace

std::string JsonReadError::to_string() const {
    // An error found at the top-level value has no path and prints only its message.
    if (path.empty()) return what;
    return fmt::format("{}: {}", path, what);
}

JsonReadError json_type_error(const Json& found, std::string_view expected) {
    return {"", fmt::format("invalid type: {}, expected {}", describe(found), expected)};
}

JsonReadError nest_json_error(std::string_view segment, JsonReadError inner) {
    // "takes" over "[2].peaks" gives "takes[2].peaks" with no dot, while "a" over "b" gives "a.b".
    if (inner.path.empty()) {
        inner.path = segment;
    } else if (inner.path.front() == '[') {
        inner.path = fmt::format("{}{}", segment, inner.path);
    } else {
        inner.path = fmt::format("{}.{}", segment, inner.path);
    }
    return inner;
}

JsonRead read_json(const Json& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(json_type_error(v, "a string"));
    out = v.get<std::string>();
    return {};
}

JsonRead read_json(const Json& v, bool& out) {
    if (!v.is_boolean()) return std::unexpected(json_type_error(v, "a boolean"));
    out = v.get<bool>();
    return {};
}

JsonRead read_json(const Json& v, uint16_t& out) { return read_unsigned(v, out, "u16"); }
JsonRead read_json(const Json& v, uint32_t& out) { return read_unsigned(v, out, "u32"); }
JsonRead read_json(const Json& v, uint64_t& out) { return read_unsigned(v, out, "u64"); }
JsonRead read_json(const Json& v, float& out) { return read_float(v, out, "f32"); }
JsonRead read_json(const Json& v, double& out) { return read_float(v, out, "f64"); }

JsonRead read_json(const Json& v, InputAssignment& out) {
    auto assignment = input_assignment_from_json(v);
    // The assignment parser gives only a message, so the error starts without a path for callers
    // to fill in.
    if (!assignment) return std::unexpected(JsonReadError{"", assignment.error()});
    out = *assignment;
    return {};
}

}  // namespace vorlane
