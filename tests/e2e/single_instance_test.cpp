// One window per user: launching the program again while it runs brings the running
// window forward and ends the new launch.
#include "e2e/app_test.hpp"

#include "support/wait.hpp"

namespace vorlane::e2e {
namespace {

using namespace std::chrono_literals;

class SingleInstance : public AppTest {};

TEST_F(SingleInstance, ASecondLaunchPresentsTheRunningWindowAndEnds) {
    open_bridge_page();
    step("first-window");
    ASSERT_EQ(harness().processes_of(VORLANE_APP_PATH).size(), 1u);
    ASSERT_EQ(harness().log().find("presenting the window"), std::string::npos);

    // As a user would start it: same environment, no automation.
    auto second = ChildProcess::start({.argv = {VORLANE_APP_PATH},
                                       .env = harness().environment(),
                                       .output = harness().artifacts() / "second-launch.log"});
    ASSERT_TRUE(second) << second.error();
    auto status = second->wait_exit(10s);
    ASSERT_TRUE(status) << "the second launch still runs:\n" << test::read_text(harness().artifacts() / "second-launch.log");
    EXPECT_EQ(*status, 0);

    EXPECT_TRUE(test::wait_until([&] { return harness().log().find("presenting the window") != std::string::npos; },
                                 10s))
        << harness().log();
    EXPECT_EQ(harness().processes_of(VORLANE_APP_PATH).size(), 1u);
    // The running window is untouched.
    EXPECT_EQ(invoke("get_api_url"), (Json{{"ok", harness().api_url()}}));
    step("after-second-launch");
}

}  // namespace
}  // namespace vorlane::e2e
