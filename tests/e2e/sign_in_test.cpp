// Signing in, in the real window against the real project server: a new musician creates an
// account with the keyboard alone and stays signed in across a restart of the page.
#include "e2e/app_test.hpp"

#include <thread>

namespace vorlane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEnter = "\xEE\x80\x87";  // U+E007, WebDriver's Enter key

class SignIn : public AppTest {
protected:
    void type_into(const std::string& css, const std::string& text) {
        auto field = session().find_element(css);
        ASSERT_TRUE(field) << css << ": " << field.error();
        auto typed = session().send_keys(*field, text);
        ASSERT_TRUE(typed) << css << ": " << typed.error();
    }
};

TEST_F(SignIn, ANewMusicianCreatesAnAccountAndStaysSignedIn) {
    // Signed out, the window's first page sends the musician to the sign-in.
    open(std::string(kAppOrigin) + "/projects", "return location.pathname === '/login' && !!document.querySelector('form')");
    step("sign-in");

    auto create = session().find_element("[role=tablist] [role=tab]:last-child");
    ASSERT_TRUE(create) << create.error();
    ASSERT_TRUE(session().click(*create));
    wait_for("return !!document.querySelector('input[name=display_name]')");
    type_into("input[name=display_name]", "Ada Bass");
    type_into("input[name=email]", "ada@example.test");
    type_into("input[name=password]", std::string("correct horse battery") + kEnter);  // Enter submits
    wait_for("return location.pathname === '/projects'", 20s);
    step("signed-in");
    EXPECT_EQ(js("return (localStorage.getItem('auth_token') ?? '').length > 0"), true);

    // The page's storage outlives a reload, so the musician is still signed in.
    js("location.reload()");
    wait_for("return document.readyState === 'complete' && location.pathname === '/projects' && "
             "document.querySelector('#root').childElementCount > 0",
             20s);
    std::this_thread::sleep_for(1s);  // a stale sign-in would be sent back to /login by now
    EXPECT_EQ(js("return location.pathname"), "/projects");
    step("after-reload");
}

TEST_F(SignIn, AWrongPasswordIsShownAndNothingIsStored) {
    open(std::string(kAppOrigin) + "/login", "return !!document.querySelector('input[name=email]')");
    type_into("input[name=email]", "nobody@example.test");
    type_into("input[name=password]", std::string("wrong password") + kEnter);
    wait_for("return !!document.querySelector('[role=alert]')", 20s);
    step("refused");
    EXPECT_EQ(js("return location.pathname"), "/login");
    EXPECT_EQ(js("return localStorage.getItem('auth_token')"), nullptr);
    EXPECT_NE(js("return document.querySelector('[role=alert]').textContent.trim()"), "");
    EXPECT_EQ(js("return document.querySelector('input[name=email]').value"), "nobody@example.test");
}

}  // namespace
}  // namespace vorlane::e2e
