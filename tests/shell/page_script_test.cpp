// Events reach the page as script text: whatever a payload holds must come out of a real
// JavaScript engine as the same value, and must not be able to end the script around it.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "shell/page_script.hpp"

namespace vorlane::shell {
namespace {

// Runs `script` in a fresh JavaScriptCore context whose window records each batch, and
// returns the batches as JSON, read back through JSON.stringify.
Json run_in_engine(const std::string& script) {
    JSCContext* context = jsc_context_new();
    const char* setup = "var got = []; var window = { __vorlaneEvents: (b) => { got.push(b); } };";
    g_object_unref(jsc_context_evaluate(context, setup, -1));
    JSCValue* result = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    JSCException* exception = jsc_context_get_exception(context);
    std::string failure = exception != nullptr ? jsc_exception_get_message(exception) : "";
    g_object_unref(result);
    JSCValue* got = jsc_context_evaluate(context, "JSON.stringify(got)", -1);
    char* text = jsc_value_to_string(got);
    Json batches = Json::parse(text);
    g_free(text);
    g_object_unref(got);
    g_object_unref(context);
    EXPECT_EQ(failure, "") << script;
    return batches;
}

TEST(PageScript, EveryPayloadArrivesAsTheSameValue) {
    const std::vector<Json> payloads = {
        "plain",
        "quote \" apostrophe ' backtick ` backslash \\ slash /",
        "line separator \u2028 paragraph separator \u2029 end",
        "</script><script>alert(1)</script>",
        "<!-- --> <![CDATA[ ]]>",
        "new\nline\r\ttab \x01 nul \u0000 end",
        "emoji 🎸 and accents éà and CJK 録音",
        Json::object({{"take_id", "a\"b"}, {"nested", {{"deeper", Json::array({1, "</", "\u2028"})}}}}),
        Json::array({1.5, -0.0, 1e300, nullptr, true, false}),
        nullptr,
    };
    for (const Json& payload : payloads) {
        SCOPED_TRACE(payload.dump());
        const std::string script = event_batch_script({event_literal("odd \"name\" </script>", payload)});
        Json expected = Json::array({Json::array({Json::array({"odd \"name\" </script>", payload})})});
        EXPECT_EQ(run_in_engine(script), expected);
        // Safe inside an HTML script element and on one line, whatever embeds it.
        EXPECT_EQ(script.find("</"), std::string::npos);
        EXPECT_EQ(script.find("\u2028"), std::string::npos);
        EXPECT_EQ(script.find("\u2029"), std::string::npos);
        EXPECT_EQ(script.find('\n'), std::string::npos);
    }
}

TEST(PageScript, BrokenUtf8IsReplacedNotFatal) {
    const Json payload = std::string("take \xff\xfe name");
    const Json batches = run_in_engine(event_batch_script({event_literal("upload-progress", payload)}));
    EXPECT_EQ(batches[0][0][1], "take \uFFFD\uFFFD name");
}

TEST(PageScript, ABatchKeepsEmissionOrder) {
    std::vector<std::string> events;
    Json expected = Json::array();
    for (int i = 0; i < 100; ++i) {
        events.push_back(event_literal(i % 2 ? "transport-position" : "upload-progress", Json{{"index", i}}));
        expected.push_back(Json::array({i % 2 ? "transport-position" : "upload-progress", Json{{"index", i}}}));
    }
    EXPECT_EQ(run_in_engine(event_batch_script(events)), Json::array({expected}));
}

TEST(PageScript, APageWithoutItsEventEntryIsLeftAlone) {
    JSCContext* context = jsc_context_new();
    g_object_unref(jsc_context_evaluate(context, "var window = {};", -1));
    const std::string script = event_batch_script({event_literal("upload-progress", Json::object())});
    g_object_unref(jsc_context_evaluate(context, script.c_str(), -1));
    EXPECT_EQ(jsc_context_get_exception(context), nullptr);
    g_object_unref(context);
}

}  // namespace
}  // namespace vorlane::shell
