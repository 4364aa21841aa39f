// Track and take identifiers (RFC 4122 UUIDs).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vorlane {

class Uuid {
public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Accepts the hyphenated form, 32 hex digits, the braced form and the "urn:uuid:" form,
    // in either letter case. The error describes what is wrong with the text.
    static std::expected<Uuid, std::string> parse(std::string_view text);
    // A random version-4 UUID from the system's secure random source.
    static Uuid new_v4();

    // Lower-case hyphenated form.
    std::string to_string() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace vorlane

template <>
struct std::hash<vorlane::Uuid> {
    size_t operator()(const vorlane::Uuid& id) const noexcept {
        uint64_t a = 0;
        uint64_t b = 0;
        for (int i = 0; i < 8; ++i) {
            a = (a << 8) | id.bytes()[i];
            b = (b << 8) | id.bytes()[i + 8];
        }
        return std::hash<uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
    }
};
