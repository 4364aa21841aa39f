// The fixture of the window's end-to-end tests: a harness around the `vorlane` binary
// started with --automation, and short ways to drive its pages.
#pragma once

#include "e2e/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace vorlane::e2e {

// The interface's own origin.
inline constexpr std::string_view kAppOrigin = "vorlane://app";
// The page of the test build that exposes the bridge as window.vorlaneTest.
inline constexpr std::string_view kBridgePage = "vorlane://app/test/bridge.html";

// "Suite.Test" of the running test, the name of its artifact folder.
inline std::string current_test_name() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';  // parameterised tests
    }
    return name;
}

class BrowserTest : public testing::Test {
protected:
    // Starts the harness around `browser`; skips when this machine has no Xvfb or WebKitWebDriver.
    void start(Harness::Options options) {
        if (auto missing = Harness::missing_tools()) GTEST_SKIP() << *missing;
        options.name = current_test_name();
        auto started = Harness::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        harness_ = std::move(*started);
    }

    Harness& harness() { return *harness_; }
    WebDriverSession& session() { return harness_->session(); }

    // Runs a script that must not fail; its value (null after reporting a failure).
    Json js(const std::string& script, const Json& args = Json::array()) {
        auto value = session().execute(script, args);
        EXPECT_TRUE(value) << "script failed: " << value.error() << "\n" << script;
        return value ? *value : Json();
    }

    void wait_for(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                  const Json& args = Json::array()) {
        auto held = harness_->wait_for(script, timeout, args);
        ASSERT_TRUE(held) << held.error();
    }

    // A screenshot of the step, kept with the test's artifacts.
    void step(const std::string& name) {
        auto saved = harness_->screenshot(name);
        EXPECT_TRUE(saved) << saved.error();
    }

    void TearDown() override {
        if (harness_ && HasFailure()) (void)harness_->screenshot("failure");
        harness_.reset();
    }

    std::unique_ptr<Harness> harness_;
};

#ifdef VORLANE_APP_PATH
class AppTest : public BrowserTest {
protected:
    void SetUp() override { start({.browser = VORLANE_APP_PATH}); }

    // Loads a page of the app and waits until its scripts have run.
    void open(const std::string& url, const std::string& ready_script) {
        auto navigated = session().navigate(url);
        ASSERT_TRUE(navigated) << url << ": " << navigated.error();
        wait_for(ready_script);
    }
    void open_bridge_page() {
        open(std::string(kBridgePage), "return document.readyState === 'complete' && window.vorlaneTest !== undefined");
    }

    // Calls a native command through the page: {"ok": value} or {"error": text}.
    Json invoke(const std::string& cmd, const Json& args = Json::object()) {
        auto outcome = session().execute_async(
            "const [cmd, args, done] = arguments; window.vorlaneTest.invoke(cmd, args).then(done);",
            Json::array({cmd, args}));
        EXPECT_TRUE(outcome) << cmd << ": " << outcome.error();
        return outcome ? *outcome : Json();
    }

    // Starts recording the payloads of these events on the bridge page.
    void listen(const std::vector<std::string>& events) {
        for (const auto& event : events) js("window.vorlaneTest.listen(arguments[0])", Json::array({event}));
    }
    Json received(const std::string& event) {
        return js("return window.vorlaneTest.received[arguments[0]] ?? []", Json::array({event}));
    }
};
#endif

}  // namespace vorlane::e2e
