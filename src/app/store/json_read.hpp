// Strict reading of the store's JSON records. A member of the wrong type is an error that
// names where it is, so a damaged record is refused as a whole instead of being half-read.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/json/json.hpp"
#include "audio/device/input_assignment.hpp"

namespace vorlane {

// `path` locates the fault ("takes[2].peaks[7]"), `what` describes it.
struct JsonReadError {
    std::string path;
    std::string what;
    std::string to_string() const;
};

using JsonRead = std::expected<void, JsonReadError>;

JsonReadError json_type_error(const Json& found, std::string_view expected);

// Each overload reads a present member into `out`. Integers must be JSON numbers without a
// fraction that fit the type; a null where a float is expected reads as NaN, because that
// is how non-finite numbers are written.
JsonRead read_json(const Json& v, std::string& out);
JsonRead read_json(const Json& v, bool& out);
JsonRead read_json(const Json& v, uint16_t& out);
JsonRead read_json(const Json& v, uint32_t& out);
JsonRead read_json(const Json& v, uint64_t& out);
JsonRead read_json(const Json& v, float& out);
JsonRead read_json(const Json& v, double& out);
JsonRead read_json(const Json& v, InputAssignment& out);

// Prefixes the location of an error found inside `segment` ("name", "[3]").
JsonReadError nest_json_error(std::string_view segment, JsonReadError inner);

// null reads as nothing.
template <typename T>
JsonRead read_json(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T value{};
    if (auto r = read_json(v, value); !r) return r;
    out = std::move(value);
    return {};
}

template <typename T>
JsonRead read_json(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return std::unexpected(json_type_error(v, "a sequence"));
    out.clear();
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        T item{};
        if (auto r = read_json(v[i], item); !r) {
            return std::unexpected(nest_json_error(fmt::format("[{}]", i), std::move(r.error())));
        }
        out.push_back(std::move(item));
    }
    return {};
}

template <typename T>
JsonRead read_json(const Json& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return std::unexpected(json_type_error(v, "a map"));
    out.clear();
    for (const auto& [key, item] : v.items()) {
        T value{};
        if (auto r = read_json(item, value); !r) {
            return std::unexpected(nest_json_error(fmt::format("[{}]", Json(key).dump()), std::move(r.error())));
        }
        out.insert_or_assign(key, std::move(value));
    }
    return {};
}

// Reads the members of one JSON object; the first fault is kept and later reads are skipped.
class JsonFields {
public:
    explicit JsonFields(const Json& object) : object_(object) {
        if (!object.is_object()) error_ = json_type_error(object, "a map");
    }

    template <typename T>
    JsonFields& required(const char* name, T& out) {
        return member(name, out, true);
    }
    // Leaves `out` (its default) when the member is absent.
    template <typename T>
    JsonFields& optional(const char* name, T& out) {
        return member(name, out, false);
    }

    JsonRead result() const {
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    template <typename T>
    JsonFields& member(const char* name, T& out, bool required) {
        if (error_) return *this;
        auto it = object_.find(name);
        if (it == object_.end()) {
            if (required) error_ = JsonReadError{"", fmt::format("missing field `{}`", name)};
            return *this;
        }
        if (auto r = read_json(*it, out); !r) error_ = nest_json_error(name, std::move(r.error()));
        return *this;
    }

    const Json& object_;
    std::optional<JsonReadError> error_;
};

}  // namespace vorlane
