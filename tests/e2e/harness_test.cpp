// The harness itself, driving the stock WebKitGTK MiniBrowser: what the window's tests
// rely on (scripts, their errors, screenshots that show the page, the browser running in
// the harness's environment) and that nothing of a run outlives it.
#include "e2e/app_test.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wait.hpp"

#include <fmt/format.h>

#include <sstream>

namespace vorlane::e2e {
namespace {

constexpr const char* kMiniBrowser = MINIBROWSER_PATH;

Harness::Options minibrowser() {
    return {.browser = kMiniBrowser, .project_server = false, .jack = false};
}

class HarnessSelfCheck : public BrowserTest {
protected:
    void SetUp() override {
        if (!has_program(kMiniBrowser)) GTEST_SKIP() << kMiniBrowser << " is not installed";
    }
};

TEST_F(HarnessSelfCheck, DrivesTheBrowserAndSeesWhatItShows) {
    start(minibrowser());
    const std::string page =
        "data:text/html,<body style='margin:0;background:rgb(255,0,0)'><script>window.loaded = 42</script></body>";
    ASSERT_TRUE(session().navigate(page));
    wait_for("return window.loaded === 42");
    EXPECT_EQ(session().current_url().value_or(""), page);

    EXPECT_EQ(js("return [arguments[0] + 1, arguments[1].k]", {41, {{"k", "v"}}}), Json::array({42, "v"}));
    auto later = session().execute_async(
        "const done = arguments[arguments.length - 1]; setTimeout(() => done({after: arguments[0]}), 200);",
        Json::array({"timer"}));
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, (Json{{"after", "timer"}}));

    // Failures come back with the page's own text.
    auto thrown = session().execute("throw new Error('the page said no')");
    ASSERT_FALSE(thrown);
    EXPECT_NE(thrown.error().find("the page said no"), std::string::npos) << thrown.error();

    // The screenshot shows the page, not a blank or black surface.
    auto saved = harness().screenshot("red-page");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->filename(), "01-red-page.png");
    auto bytes = test::read_bytes(*saved);
    auto pixel = png_pixel(bytes, 20, 20);
    ASSERT_TRUE(pixel) << pixel.error();
    EXPECT_GT(pixel->width, 100u);
    EXPECT_GT(pixel->height, 100u);
    EXPECT_EQ((std::array<int, 3>{pixel->r, pixel->g, pixel->b}), (std::array<int, 3>{255, 0, 0}));

    // The browser runs in the harness's environment (its runtime folder) and alone.
    EXPECT_EQ(harness().processes_of(kMiniBrowser).size(), 1u);
}

// Every process of a run: the display, the driver, the browser and WebKit's helpers (all
// but the display carry the run's runtime folder).
std::vector<pid_t> processes_of_run(const Harness& harness) {
    std::vector<pid_t> pids = harness.processes_of();
    pids.push_back(harness.display_pid());
    return pids;
}

void expect_all_gone(const std::vector<pid_t>& run) {
    EXPECT_TRUE(test::wait_until([&] { return std::none_of(run.begin(), run.end(), process_alive); }))
        << "left running: " << [&] {
               std::string left;
               for (pid_t pid : run) {
                   if (process_alive(pid)) left += fmt::format("{} ", pid);
               }
               return left;
           }();
}

TEST_F(HarnessSelfCheck, LeavesNothingRunningWhenDropped) {
    start(minibrowser());
    std::vector<pid_t> run = processes_of_run(harness());
    ASSERT_EQ(harness().processes_of(kMiniBrowser).size(), 1u);
    ASSERT_TRUE(std::find(run.begin(), run.end(), harness().driver_pid()) != run.end());
    ASSERT_TRUE(std::all_of(run.begin(), run.end(), process_alive));
    harness_.reset();
    expect_all_gone(run);
}

// A test process that crashes or is killed takes the display, the driver and the browser
// with it.
TEST_F(HarnessSelfCheck, NothingOutlivesAKilledTestProcess) {
    if (auto missing = Harness::missing_tools()) GTEST_SKIP() << *missing;
    test::TempDir dir;
    const auto report = dir / "run";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto options = minibrowser();
        options.name = current_test_name() + ".child";
        auto started = Harness::start(options);
        if (!started) {
            test::write_text(dir / "error", started.error());
            ::_exit(1);
        }
        std::string text;
        for (pid_t pid : processes_of_run(**started)) text += fmt::format("{}\n", pid);
        test::write_text(dir / "run.partial", text);
        std::filesystem::rename(dir / "run.partial", report);
        while (true) ::pause();
    }
    bool reported = test::wait_until(
        [&] { return std::filesystem::exists(report) || std::filesystem::exists(dir / "error"); },
        std::chrono::seconds(90));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(reported) << "the harness did not start in the child";
    ASSERT_TRUE(std::filesystem::exists(report)) << test::read_text(dir / "error");

    std::vector<pid_t> run;
    std::stringstream lines(test::read_text(report));
    for (std::string line; std::getline(lines, line);) run.push_back(static_cast<pid_t>(std::stol(line)));
    // The display, the driver, the browser and at least one web process.
    ASSERT_GE(run.size(), 4u);
    expect_all_gone(run);
}

}  // namespace
}  // namespace vorlane::e2e
