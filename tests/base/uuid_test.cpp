/*
 * Checks Uuid parsing and printing: the spellings that parse accepts, the error text it gives for
 * malformed input, and whether new_v4 gives distinct version-4 identifiers. Every accepted
 * spelling prints back as the same lowercase hyphenated form, kCanonical, and each random
 * identifier must survive a round trip through to_string and parse.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vorlane {
namespace {

constexpr const char* kCanonical = "6f1c0a4e-1b2c-4d3e-8f90-123456789abc";

TEST(Uuid, AcceptsTheFourSpellingsInEitherCase) {
    const char* spellings[] = {
        "6f1c0a4e-1b2c-4d3e-8f90-123456789abc",
        "6F1C0A4E-1B2C-4D3E-8F90-123456789ABC",
        "6f1c0a4e1b2c4d3e8f90123456789abc",
        "{6f1c0a4e-1b2c-4d3e-8f90-123456789abc}",
        "urn:uuid:6f1c0a4e-1b2c-4d3e-8f90-123456789abc",
    };
    for (const char* s : spellings) {
        auto id = Uuid::parse(s);
        ASSERT_TRUE(id) << s << ": " << id.error();
        EXPECT_EQ(id->to_string(), kCanonical) << s;
    }
}

TEST(Uuid, RejectsMalformedTextWithADescription) {
    struct Case {
        const char* text;
        const char* fault;  // part of the description
    };
    // Positions count from 1 over the whole input, prefix included, so the '!' is the 45th
    // character, after the nine-character urn:uuid: prefix. A non-ASCII byte is reported by its
    // hex value, and a trailing space fails on length before any character check.
    const Case cases[] = {
        {"", "empty"},
        {"track-1", "invalid length 7"},
        {"6f1c0a4e-1b2c-4d3e-8f90-123456789abg", "invalid character 'g' at position 36"},
        {"6f1c0a4e_1b2c-4d3e-8f90-123456789abc", "invalid group separator '_' at position 9"},
        {"6f1c0a4e1b2c4d3e8f90123456789abz", "invalid character 'z' at position 32"},
        {"{6f1c0a4e-1b2c-4d3e-8f90-123456789abc", "invalid length 37"},
        {"urn:uuid:6f1c0a4e-1b2c-4d3e-8f90-123456789ab!", "invalid character '!' at position 45"},
        {"6f1c0a4e-1b2c-4d3e-8f90-123456789ab\xc3", "byte 0xc3"},
        {"6f1c0a4e-1b2c-4d3e-8f90-123456789abc ", "invalid length 37"},
    };
    for (const auto& c : cases) {
        auto id = Uuid::parse(c.text);
        ASSERT_FALSE(id) << c.text;
        EXPECT_NE(id.error().find(c.fault), std::string::npos) << c.text << " -> " << id.error();
    }
}

TEST(Uuid, RandomIdentifiersAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid id = Uuid::new_v4();
        // The high nibble of byte 6 holds the version, 4 for random identifiers, and the top two
        // bits of byte 8 must be 10 for the variant.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
        std::string text = id.to_string();
        ASSERT_EQ(Uuid::parse(text), id);
        seen.insert(text);
    }
    // With 122 random bits in a version-4 identifier, a repeat among 1000 would point to a broken
    // generator rather than chance.
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace vorlane
