// Addresses outside the interface open in the user's browser (through xdg-open), while the
// window stays where it is.
#include "e2e/app_test.hpp"

#include "support/wait.hpp"

namespace vorlane::e2e {
namespace {

using namespace std::chrono_literals;

class Links : public AppTest {};

// Each case puts a control on the page and the driver clicks it as a user would: a
// scripted click is no user gesture, and WebKit drops the new windows it would open.
TEST_F(Links, ExternalAddressesGoToTheDesktop) {
    struct Case {
        const char* name;
        const char* url;
        const char* script;  // adds #control, which opens arguments[0]
    };
    const Case cases[] = {
        {"link", "https://example.invalid/",
         "const a = document.createElement('a'); a.id = 'control'; a.href = arguments[0]; a.textContent = 'link';"
         "document.body.prepend(a);"},
        {"link to a new window", "https://example.invalid/docs?page=2#top",
         "const a = document.createElement('a'); a.id = 'control'; a.href = arguments[0]; a.target = '_blank';"
         "a.textContent = 'new window'; document.body.prepend(a);"},
        {"window.open", "http://example.invalid/plain",
         "const b = document.createElement('button'); b.id = 'control'; b.textContent = 'open';"
         "const url = arguments[0]; b.onclick = () => { window.openedFromClick = String(window.open(url)); };"
         "document.body.prepend(b);"},
    };
    open_bridge_page();
    js("window.stayedHere = true");
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        js(std::string("document.getElementById('control')?.remove();") + c.script, Json::array({c.url}));
        auto control = session().find_element("#control");
        ASSERT_TRUE(control) << control.error();
        auto clicked = session().click(*control);
        ASSERT_TRUE(clicked) << clicked.error();
        expected.push_back(c.url);
        EXPECT_TRUE(test::wait_until([&] { return harness().opened_urls().size() >= expected.size(); }, 10s))
            << "window.open answered " << js("return window.openedFromClick ?? 'nothing'").dump();
        EXPECT_EQ(harness().opened_urls(), expected);
        // Same page, same document, one window: the window did not navigate.
        EXPECT_EQ(session().current_url().value_or(""), kBridgePage);
        EXPECT_EQ(js("return window.stayedHere === true"), true);
        EXPECT_EQ(harness().processes_of(VORLANE_APP_PATH).size(), 1u);
    }
    step("after-links");
}

}  // namespace
}  // namespace vorlane::e2e
