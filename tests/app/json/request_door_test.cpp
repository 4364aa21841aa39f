/*
 * Tests the checks made on raw request text before full parsing: refuse_request_text rejects text
 * longer than kMaxRequestBytes or nested deeper than 64 levels, counting brackets on the text
 * while skipping string contents, and read_request_id finds a top-level scalar id without parsing
 * the rest. The cases are tables run through parameterized suites, each test named after its case.
 */
#include "app/json/request_door.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

namespace vorlane {
namespace {

// arrays(3) gives "[[[]]]", nesting three levels.
std::string arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// objects(2) gives {"a":{"a":1}}, nesting two levels.
std::string objects(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
}

struct DepthCase {
    std::string name;
    std::string text;
    bool refused;
};

std::vector<DepthCase> depth_cases() {
    // Sixty-four levels pass and 65 are refused; MixedBeyond is one object around 64 arrays, so 65
    // levels.
    return {
        {"Flat", R"({"id":1,"cmd":"get_api_url","args":{}})", false},
        {"ArraysAtTheLimit", arrays(64), false},
        {"ArraysBeyond", arrays(65), true},
        {"ObjectsAtTheLimit", objects(64), false},
        {"ObjectsBeyond", objects(65), true},
        {"MixedBeyond", std::string("{\"a\":") + arrays(64) + "}", true},
        // Closed levels do not add up.
        {"ManySiblings", std::string("[") + std::string(10000, ' ') + [] {
             std::string s;
             // Each sibling sits at 64 levels, the outer bracket plus 63, and closes before the
             // next one opens.
             for (int i = 0; i < 1000; ++i) s += arrays(63) + ",";
             return s + "0";
         }() + "]", false},
        // Text that never closes its levels is refused all the same: the parser would recurse first.
        {"Unclosed", std::string(65, '['), true},
        {"BracketsInAString", std::string("[\"") + std::string(200, '[') + "\"]", false},
        {"EscapedQuoteKeepsTheString", std::string("[\"\\\"") + std::string(200, '{') + "\"]", false},
        {"EscapedBackslashEndsTheString", std::string("[\"\\\\\",") + arrays(64) + "]", true},
        {"StrayClosersDoNotHelp", std::string(100, ']') + arrays(65), true},
    };
}

class RequestDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(RequestDepth, IsCountedOnTheText) {
    const auto refused = refuse_request_text(GetParam().text);
    if (GetParam().refused) {
        EXPECT_EQ(refused, kInputNestedTooDeeply);
    } else {
        EXPECT_EQ(refused, std::nullopt);
        // Parsing with exceptions off returns a discarded value on bad text, so every accepted
        // case must also be valid JSON.
        EXPECT_FALSE(Json::parse(GetParam().text, nullptr, false).is_discarded()) << "the case is valid JSON";
    }
}

INSTANTIATE_TEST_SUITE_P(RequestDoor, RequestDepth, testing::ValuesIn(depth_cases()),
                         [](const auto& test_case) { return test_case.param.name; });

// The limit is most of a gigabyte; a mapping that is never written costs no memory, and reading
// it sees zeros, which nest nothing.
TEST(RequestDoor, SizeLimitIsExact) {
    // One byte over the limit.
    const size_t length = kMaxRequestBytes + 1;
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::string_view text(static_cast<const char*>(mapped), length);
    EXPECT_EQ(refuse_request_text(text), kInputTooLarge);
    // Exactly kMaxRequestBytes passes.
    EXPECT_EQ(refuse_request_text(text.substr(0, kMaxRequestBytes)), std::nullopt);
    ::munmap(mapped, length);
    // The largest import, in base64 within a request, fits.
    EXPECT_GE(kMaxRequestBytes, base64_length(kMaxImportFileBytes) + 1000);
    // Base64 writes four characters per started group of three bytes: 3 bytes give 4, 4 bytes give
    // 8.
    EXPECT_EQ(base64_length(3), 4u);
    EXPECT_EQ(base64_length(4), 8u);
}

struct IdCase {
    std::string name;
    std::string text;
    std::optional<Json> id;
};

std::vector<IdCase> id_cases() {
    // Only a scalar id at the top level is found; the 200000-level arguments stop it on neither
    // side, and an id before a cut-off string is found while one after it is not.
    return {
        {"NumberFirst", R"({"id":7,"cmd":"x"})", Json(7)},
        {"StringLast", R"({"cmd":"x","args":{},"id":"s"})", Json("s")},
        {"Null", R"({"id":null})", Json(nullptr)},
        {"Float", R"({"id":1.5})", Json(1.5)},
        {"Boolean", R"({"id":true})", Json(true)},
        {"Absent", R"({"cmd":"x"})", std::nullopt},
        {"ObjectIdIsNotRead", R"({"id":{"n":1},"cmd":"x"})", std::nullopt},
        {"ArrayIdIsNotRead", R"({"id":[1],"cmd":"x"})", std::nullopt},
        {"NestedIdIsNotTheRequests", R"({"args":{"id":3}})", std::nullopt},
        {"InsideAnArray", R"([{"id":3}])", std::nullopt},
        {"NotJson", "id: 4", std::nullopt},
        {"BeforeDeepArguments", std::string(R"({"id":4,"args":)") + arrays(200000) + "}", Json(4)},
        {"AfterDeepArguments", std::string(R"({"args":)") + arrays(200000) + R"(,"id":5})", Json(5)},
        {"BeforeACutOffString", R"({"id":6,"args":{"fileBytes":"AAAA)", Json(6)},
        {"AfterACutOffString", R"({"args":{"fileBytes":"AAAA)", std::nullopt},
    };
}

class RequestId : public testing::TestWithParam<IdCase> {};

// An absent optional means no id was found.
TEST_P(RequestId, IsReadWithoutParsingTheWhole) { EXPECT_EQ(read_request_id(GetParam().text), GetParam().id); }

INSTANTIATE_TEST_SUITE_P(RequestDoor, RequestId, testing::ValuesIn(id_cases()),
                         [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace vorlane
