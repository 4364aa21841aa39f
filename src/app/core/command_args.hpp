// Argument types of the command surface and the decoded arguments of one call.
//
// Each argument type is a decoder from JSON to a C++ value; the registry decodes a
// call's arguments one by one in table order before the command runs.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json/json.hpp"
#include "base/uuid.hpp"

namespace vorlane {

struct ArgType {
    // What the argument must be, for error messages ("unsigned 32-bit integer").
    std::string_view expected;
    // Decodes a present, non-null value. The error says what was found instead.
    std::expected<std::any, std::string> (*decode)(const Json& value) = nullptr;
    // The value of an optional argument that is absent or null; null for required ones.
    std::any (*absent)() = nullptr;
};

// The decoded type of each argument type is given beside it.
namespace arg {
extern const ArgType text;              // std::string
extern const ArgType boolean;           // bool
extern const ArgType u8;                // uint8_t
extern const ArgType u16;               // uint16_t
extern const ArgType u32;               // uint32_t
extern const ArgType u64;               // uint64_t
extern const ArgType i64;               // int64_t
extern const ArgType f32;               // float
extern const ArgType text_array;        // std::vector<std::string>
extern const ArgType bytes;             // std::vector<uint8_t>
extern const ArgType input_assignment;  // InputAssignment
extern const ArgType opt_boolean;       // std::optional<bool>
extern const ArgType opt_text;          // std::optional<std::string>
extern const ArgType opt_file_bytes;    // std::optional<std::string>: a file in base64, kMaxImportFileBytes at most
extern const ArgType opt_u32;           // std::optional<uint32_t>
extern const ArgType opt_u64;           // std::optional<uint64_t>
extern const ArgType opt_f32_array;     // std::optional<std::vector<float>>
}  // namespace arg

struct ArgSpec {
    std::string_view name;
    const ArgType* type;
};

// The decoded arguments of one call. Reading an argument the command did not declare,
// or with another type than declared, is a programming error and throws.
class Args {
public:
    void set(std::string_view name, std::any value) { values_.insert_or_assign(std::string(name), std::move(value)); }

    template <typename T>
    const T& get(std::string_view name) const {
        auto it = values_.find(name);
        if (it == values_.end()) {
            throw std::logic_error("undeclared command argument: " + std::string(name));
        }
        return std::any_cast<const T&>(it->second);
    }

private:
    std::map<std::string, std::any, std::less<>> values_;
};

// Decodes `args` (the call's JSON object) against `specs`, in order; the first missing or
// ill-typed argument rejects the call with a text naming the command and the argument.
std::expected<Args, std::string> decode_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                             const Json& args);

// Parses a track identifier given as an argument; the error is the "invalid track_id: {}" text.
std::expected<Uuid, std::string> parse_track_id(const std::string& text);

}  // namespace vorlane
