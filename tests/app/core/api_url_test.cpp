/*
 * Checks get_api_url against the API_URL environment variable: any set value, even an empty string
 * or text that is not a URL, comes back unchanged, while an unset variable or a value whose bytes
 * are not valid text yields a built-in https default with no trailing slash. TearDown unsets the
 * variable so no value carries into the next test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/core/audio_state.hpp"

namespace vorlane {
namespace {

class ApiUrl : public testing::Test {
protected:
    void TearDown() override { unsetenv("API_URL"); }
};

TEST_F(ApiUrl, ReturnsTheVariableVerbatim) {
    for (const char* value : {"http://localhost:8080/", "https://example.org", "not even a url", ""}) {
        setenv("API_URL", value, 1);
        EXPECT_EQ(get_api_url(), value);
    }
}

TEST_F(ApiUrl, DefaultWhenUnsetOrNotText) {
    unsetenv("API_URL");
    const std::string fallback = get_api_url();
    EXPECT_EQ(fallback, VORLANE_DEFAULT_API_URL_FOR_TESTS);
    EXPECT_EQ(fallback.rfind("https://", 0), 0u);
    EXPECT_NE(fallback.back(), '/');

    for (const char* invalid : {"http://\xff\xfe", "http://\xc0\xaf", "http://\xed\xa0\x80"}) {
        setenv("API_URL", invalid, 1);
        EXPECT_EQ(get_api_url(), fallback);
    }
}

}  // namespace
}  // namespace vorlane
