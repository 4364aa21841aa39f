// The bridge between the page and the native side, seen from the page as a user's window
// runs it: commands, events, the interface's routes and what the window refuses.
#include "e2e/app_test.hpp"

#include <httplib.h>

#include <fmt/format.h>

#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace vorlane::e2e {
namespace {

using namespace std::chrono_literals;

class Bridge : public AppTest {};

TEST_F(Bridge, AnswersCommandsAndRejectsFailuresWithTheirText) {
    open_bridge_page();
    step("bridge-page");
    ASSERT_EQ(js("return window.vorlaneTest.hasNative()"), true);
    EXPECT_EQ(invoke("get_api_url"), (Json{{"ok", harness().api_url()}}));

    struct Case {
        const char* cmd;
        Json args;
        const char* error;  // a part of the error text
    };
    const Case cases[] = {
        {"no_such_command", Json::object(), ""},
        {"automation_emit", {{"payload", 1}}, "event"},
        // Engine commands before init_audio_engine.
        {"get_transport_state", Json::object(), "Audio engine not initialized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        Json outcome = invoke(c.cmd, c.args);
        ASSERT_TRUE(outcome.contains("error")) << outcome.dump();
        EXPECT_FALSE(outcome.contains("ok")) << outcome.dump();
        ASSERT_TRUE(outcome["error"].is_string()) << outcome.dump();
        EXPECT_FALSE(outcome["error"].get<std::string>().empty());
        EXPECT_NE(outcome["error"].get<std::string>().find(c.error), std::string::npos) << outcome.dump();
    }
}

TEST_F(Bridge, StartsWithoutEventsOrAudioEngine) {
    open_bridge_page();
    listen({"transport-position", "upload-progress"});
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(received("transport-position"), Json::array());
    EXPECT_EQ(received("upload-progress"), Json::array());
    Json state = invoke("get_transport_state");
    EXPECT_EQ(state.value("error", ""), "Audio engine not initialized") << state.dump();
}

TEST_F(Bridge, DeliversAnAwkwardPayloadIntact) {
    open_bridge_page();
    listen({"e2e-payload"});
    // Everything that breaks a payload pasted into a script naively.
    const Json payload = {
        {"quotes", R"(she said "take 2" and 'take 3')"},
        {"backslashes", R"(C:\takes\new\ \\server\share \u0041 \n)"},
        {"separators", "line\u2028separator\u2029paragraph"},
        {"script", "</script><script>window.injected = true</script><!--"},
        {"controls", "tab\there\nnewline\r\0nul"},
        {"emoji", "🎙️🎸 👩🏽‍🎤"},
        {"text", "Grüße, 日本語, עברית"},
        {"numbers", {0, -1, 2.5, 1e-7, 9007199254740991}},
        {"nested", {{"list", {nullptr, true, false, "", Json::object(), Json::array()}},
                    {"deeper", {{"deepest", {{"key with spaces", "value"}}}}}}},
    };
    ASSERT_EQ(invoke("automation_emit", {{"event", "e2e-payload"}, {"payload", payload}}), (Json{{"ok", nullptr}}));
    wait_for("return window.vorlaneTest.receivedCount('e2e-payload') >= 1", 10s);
    Json expected = payload;
    expected["index"] = 0;
    EXPECT_EQ(received("e2e-payload"), Json::array({expected}));
    EXPECT_EQ(js("return window.injected === undefined"), true);
}

// 50 events a second for a minute: none lost, none reordered, and the page stays responsive.
TEST_F(Bridge, KeepsEveryEventOfALongBurstInOrder) {
    constexpr int kCount = 3000;
    open_bridge_page();
    listen({"e2e-burst"});
    ASSERT_EQ(invoke("automation_emit",
                     {{"event", "e2e-burst"}, {"payload", {{"burst", "yes"}}}, {"count", kCount}, {"intervalMs", 20}}),
              (Json{{"ok", nullptr}}));
    step("burst-started");
    wait_for(fmt::format("return window.vorlaneTest.receivedCount('e2e-burst') >= {}", kCount), 120s);
    step("burst-received");
    // A moment for any extra or late event to show.
    std::this_thread::sleep_for(500ms);
    Json indices = js("return window.vorlaneTest.received['e2e-burst'].map((p) => p.index)");
    ASSERT_TRUE(indices.is_array());
    ASSERT_EQ(indices.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(indices[static_cast<size_t>(i)], i) << "event " << i << " out of place";
    }
    EXPECT_EQ(js("return window.vorlaneTest.received['e2e-burst'].every((p) => p.burst === 'yes')"), true);
}

TEST_F(Bridge, ServesClientRoutesAcrossAReload) {
    // A public route: the signed-in ones send a signed-out window to /login.
    const std::string route = "/invites/abc-123";
    const std::string rendered =
        "document.readyState === 'complete' && document.querySelector('#root')?.childElementCount > 0";
    open(fmt::format("{}{}", kAppOrigin, route), "return " + rendered);
    step("session-route");
    EXPECT_EQ(js("return location.pathname"), route);
    js("window.beforeReload = true; location.reload();");
    wait_for("return window.beforeReload === undefined && " + rendered);
    step("session-route-reloaded");
    EXPECT_EQ(js("return location.pathname"), route);
    EXPECT_EQ(session().current_url().value_or(""), fmt::format("{}{}", kAppOrigin, route));
    EXPECT_GT(js("return document.querySelector('#root').textContent.trim().length").get<int>(), 0);
}

TEST_F(Bridge, PolicyBlocksTheInlineScript) {
    open_bridge_page();
    // The page's module script ran, its inline one did not.
    EXPECT_EQ(js("return typeof window.vorlaneTest"), "object");
    EXPECT_EQ(js("return window.inlineScriptRan === undefined"), true);
}

TEST_F(Bridge, LongCommandDoesNotBlockThePage) {
    open_bridge_page();
    int before = js("window.vorlaneTest.maxTickGapMs = 0; return window.vorlaneTest.ticks").get<int>();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(invoke("automation_sleep", {{"ms", 2000}}), (Json{{"ok", nullptr}}));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 1900ms);
    Json after = js("return [window.vorlaneTest.ticks, window.vorlaneTest.maxTickGapMs]");
    // 200 ticks in 2 s at best; a busy machine delays some.
    EXPECT_GE(after[0].get<int>() - before, 100) << after.dump();
    EXPECT_LT(after[1].get<double>(), 500.0) << after.dump();
}

// A page of another origin that asks the native side for the project server's address and
// reports what it got back to the server that served it.
class ForeignSite {
public:
    ForeignSite() {
        server_.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"(<!doctype html><title>foreign</title><body>foreign page<script>
function report(text) { fetch('/report?text=' + encodeURIComponent(text)).catch(() => {}); }
try {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.native;
  if (!handler) {
    report('refused: no native handler');
  } else {
    handler.postMessage(JSON.stringify({cmd: 'get_api_url', args: {}}))
      .then((value) => report('answered: ' + JSON.stringify(value)), (error) => report('refused: ' + String(error)));
  }
} catch (error) {
  report('refused: ' + String(error));
}
</script></body>)",
                                 "text/html");
            return;
        });
        server_.Get("/report", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            reports_.push_back(request.get_param_value("text"));
            response.set_content("", "text/plain");
        });
        server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            if (request.path == "/") ++pages_served_;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ForeignSite() {
        server_.stop();
        thread_.join();
    }

    std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }
    std::vector<std::string> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    int pages_served() {
        std::lock_guard lock(mutex_);
        return pages_served_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> reports_;
    int pages_served_ = 0;
};

// Whatever way a page of another origin comes up, it gets no answer from the native side:
// either the window never leaves its own origin, or the foreign page's message is refused.
TEST_F(Bridge, RefusesOtherOrigins) {
    ForeignSite site;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> go;
    };
    // The ways a page itself can leave (links are in links_test.cpp). A navigation the driver
    // starts is not among them, and WebKitWebDriver's handling of one the window refuses
    // varies with load: it is left out.
    const Case cases[] = {
        {"location-assignment",
         [this](const std::string& url) { js("location.href = arguments[0]", Json::array({url})); }},
        {"iframe",
         [this](const std::string& url) {
             js("const frame = document.createElement('iframe'); frame.src = arguments[0]; "
                "document.body.appendChild(frame);",
                Json::array({url}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_bridge_page();
        const int served_before = site.pages_served();
        const size_t reports_before = site.reports().size();
        c.go(site.url());
        // Time for the foreign page to load and report, had it loaded.
        std::this_thread::sleep_for(3s);
        step(fmt::format("foreign-{}", c.name));
        auto url = session().current_url();
        ASSERT_TRUE(url) << url.error();
        const bool stayed = url->starts_with(kAppOrigin);
        const bool foreign_loaded = site.pages_served() > served_before;
        auto reports = site.reports();
        reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(reports_before));
        std::string seen;
        for (const auto& report : reports) seen += report + "\n";
        std::cout << "[ " << c.name << " ] window at " << *url << ", foreign page "
                  << (foreign_loaded ? "loaded" : "never requested") << ", its reports: " << seen << std::endl;

        for (const auto& report : reports) {
            EXPECT_TRUE(report.starts_with("refused")) << report;
            EXPECT_EQ(report.find(fmt::format("\"{}\"", harness().api_url())), std::string::npos) << report;
        }
        EXPECT_TRUE(stayed || !reports.empty()) << "at " << *url;
        // A foreign page that loaded ran its script, so it must have been refused.
        if (foreign_loaded) {
            EXPECT_FALSE(reports.empty()) << "the foreign page loaded at " << *url << " but did not report";
        }
        if (stayed) {
            // Still the app, still working.
            EXPECT_EQ(invoke("get_api_url"), (Json{{"ok", harness().api_url()}}));
        }
    }
}

}  // namespace
}  // namespace vorlane::e2e
