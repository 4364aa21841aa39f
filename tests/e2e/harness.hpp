// Everything a browser window needs to run under test, each part of the test's own: a
// virtual display (Xvfb), a JACK server on the dummy driver, a project server on loopback
// with a fresh data folder, fresh XDG folders, and WebKitWebDriver on a free port whose
// session starts the browser program under test.
//
// The browser's environment: DISPLAY, API_URL (the project server), XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR (0700), HOME, JACK_DEFAULT_SERVER,
// VORLANE_AUTOMATION_DIALOG_ANSWERS (see answer_dialogs) and a PATH whose first folder holds
// a fake `xdg-open` that records its arguments (see opened_urls). Software GL, as Xvfb
// offers no GPU; compositing stays on: without it WebKitGTK 2.50 never answers a
// screenshot.
//
// The test's artifacts go to <artifacts root>/<name>/: the screenshots of its steps
// ("01-start.png", ...), app.log (everything WebKitWebDriver and the browser print),
// xvfb.log and server.log.
//
// Dropping the harness ends the session (the driver closes the browser), then stops the
// driver's process group, the project server, JACK and the display. Should the test
// process die instead, the display and the driver die with it (parent-death signal), and
// the browser loses its display and its driver.
#pragma once

#include "e2e/child_process.hpp"
#include "e2e/webdriver.hpp"
#include "e2e/xvfb.hpp"
#include "support/files.hpp"
#include "support/jack_server.hpp"
#include "support/server_process.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::e2e {

// The folder under which each test's artifacts go (one folder per test, emptied when the
// test starts).
std::filesystem::path artifacts_root();

// A program of this machine by name on PATH, or an absolute path; whether it can run.
bool has_program(const std::string& name);

class Harness {
public:
    struct Options {
        std::filesystem::path browser{};                     // the program the session starts
        std::vector<std::string> browser_args{"--automation"};
        std::string name{};                                  // the artifact folder's name: "Suite.Test"
        bool project_server = true;
        bool jack = true;
    };

    // Why end-to-end tests cannot run on this machine (Xvfb or WebKitWebDriver missing),
    // or nothing when they can.
    static std::optional<std::string> missing_tools();

    // Starts everything and a session, and waits for the browser's first page to load.
    static Result<std::unique_ptr<Harness>> start(Options options);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    WebDriverSession& session() { return *session_; }
    // The project server's address ("" without one), as API_URL carries it.
    std::string api_url() const { return server_ ? server_->url() : std::string(); }
    // The project server, to stop and start again on its port (null without one).
    test::ServerProcess* server() { return server_.get(); }
    // Stops the JACK server under the window, as when it quits; `start_jack` starts it
    // again under the same name, where the window looks for it.
    void stop_jack() { jack_.reset(); }
    Result<void> start_jack();
    const std::filesystem::path& artifacts() const { return artifacts_; }
    const std::string& display() const { return xvfb_->display(); }
    pid_t display_pid() const { return xvfb_->pid(); }
    pid_t driver_pid() const { return driver_ ? driver_->pid() : -1; }

    // The browser's environment, for starting the program again as a user would.
    const std::vector<std::string>& environment() const { return env_; }
    // The runtime folder, which tells this run's processes from everyone else's.
    const std::filesystem::path& runtime_dir() const { return runtime_dir_; }

    // Everything the driver and the browser printed so far.
    std::string log() const;
    // The argument lines `xdg-open` was called with, in order.
    std::vector<std::string> opened_urls() const;
    // What the next dialogs answer: nothing removes the answer file (the dialog is
    // cancelled); a text is written as the file's whole content ("" leaves it empty).
    void answer_dialogs(const std::optional<std::string>& answer);

    // Saves a screenshot as "<nn>-<step>.png" in the artifact folder, once the page has drawn
    // its latest change; its path.
    Result<std::filesystem::path> screenshot(const std::string& step);

    // Runs `script` (a function body) until it returns true, tolerating errors while the
    // page is (re)loading; the last error or value when `timeout` passes first.
    Result<void> wait_for(const std::string& script, std::chrono::milliseconds timeout,
                          const Json& args = Json::array());

    // The processes of this run (those whose environment names this run's runtime folder),
    // or only those that run `program`.
    std::vector<pid_t> processes_of(const std::filesystem::path& program = {}) const;

private:
    explicit Harness(Options options);
    Result<void> start_all();
    Result<void> start_driver();

    Options options_;
    std::filesystem::path artifacts_;
    test::TempDir scratch_;
    std::filesystem::path runtime_dir_;
    std::filesystem::path answers_file_;
    std::filesystem::path opened_file_;
    std::filesystem::path log_file_;
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<test::JackServer> jack_;
    std::string jack_name_;
    std::unique_ptr<test::ServerProcess> server_;
    std::vector<std::string> env_;
    std::optional<ChildProcess> driver_;
    std::unique_ptr<WebDriver> webdriver_;
    std::unique_ptr<WebDriverSession> session_;
    int screenshots_ = 0;
};

// Whether the process exists and has not ended (a zombie has).
bool process_alive(pid_t pid);

// The size of a PNG image and the colour of one of its pixels (RGBA), to check what a
// screenshot shows.
struct PngPixel {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
Result<PngPixel> png_pixel(const std::vector<uint8_t>& png, uint32_t x, uint32_t y);

}  // namespace vorlane::e2e
