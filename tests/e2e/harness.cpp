/*
 * Sets up and tears down the isolated desktop one end-to-end test runs in: a fresh artifacts
 * folder, a scratch home with its XDG folders, an xdg-open script that records what it is given,
 * an Xvfb display, optionally a JACK server and the project server, then WebKitWebDriver and a
 * session. start_all runs these in order because later steps need earlier results: the environment
 * carries the display, server URL and JACK name, and the driver runs with that environment. The
 * destructor ends the session, stops the driver and saves the server log. The remaining helpers
 * read what the app left: its log, opened URLs, screenshots, this harness's processes and single
 * pixels of a PNG.
 */
#include "e2e/harness.hpp"

#include "support/wait.hpp"

#include <png.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

namespace vorlane::e2e {
namespace {

// A port nobody listens on right now. Another program may still take it before the driver
// does: start_driver then tries another.
uint16_t free_port() {
    // Port 0 lets the kernel choose; the socket is closed before returning, so the port is only
    // known free at that moment. Gives 0 on failure.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

std::string file_text(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file reads as empty text, so log and opened_urls work before anything was written.
    return std::filesystem::exists(path, ec) ? test::read_text(path) : std::string();
}

}  // namespace

std::filesystem::path artifacts_root() {
    // The environment variable wins when set and not empty; otherwise the build-time folder.
    if (const char* folder = std::getenv("VORLANE_E2E_ARTIFACTS"); folder != nullptr && *folder != '\0') return folder;
    return VORLANE_E2E_ARTIFACTS_DIR;
}

bool has_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    // Looks on this process's PATH; empty folders are skipped here.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::optional<std::string> Harness::missing_tools() {
    // Reports only the first tool that is missing.
    for (const char* tool : {"Xvfb", "WebKitWebDriver"}) {
        if (!has_program(tool)) return fmt::format("{} is not installed: the window cannot be driven here", tool);
    }
    return std::nullopt;
}

Harness::Harness(Options options) : options_(std::move(options)) {}

Result<std::unique_ptr<Harness>> Harness::start(Options options) {
    // The constructor is private: a harness is handed out only after every part started; on
    // failure it is destroyed with whatever did start.
    std::unique_ptr<Harness> harness(new Harness(std::move(options)));
    if (auto started = harness->start_all(); !started) return std::unexpected(started.error());
    return harness;
}

Result<void> Harness::start_all() {
    artifacts_ = artifacts_root() / options_.name;
    std::error_code ec;
    // Whatever an earlier run of the same name left there is cleared.
    std::filesystem::remove_all(artifacts_, ec);
    std::filesystem::create_directories(artifacts_);
    log_file_ = artifacts_ / "app.log";

    const auto& root = scratch_.path();
    runtime_dir_ = root / "runtime";
    for (const char* folder : {"home", "config", "data", "cache", "runtime", "bin"}) {
        std::filesystem::create_directories(root / folder);
    }
    // Owner-only access, as the XDG base directory rules require of the runtime folder.
    std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    answers_file_ = root / "dialog-answer";
    opened_file_ = root / "opened-urls";
    const auto xdg_open = root / "bin" / "xdg-open";
    // The script appends all its arguments as one line to opened-urls, which opened_urls reads
    // back.
    test::write_text(xdg_open, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{}'\n", opened_file_.string()));
    std::filesystem::permissions(xdg_open, std::filesystem::perms::owner_all);

    auto xvfb = Xvfb::start(artifacts_ / "xvfb.log");
    if (!xvfb) return std::unexpected(xvfb.error());
    xvfb_ = std::move(*xvfb);

    if (options_.jack) {
        if (auto jack = start_jack(); !jack) return jack;
    }
    if (options_.project_server) {
        try {
            // ServerProcess reports a failed start by throwing; turned into this function's error.
            server_ = std::make_unique<test::ServerProcess>();
        } catch (const std::exception& error) {
            return std::unexpected(error.what());
        }
    }

    const char* path = std::getenv("PATH");
    // The scratch bin folder comes first on PATH, so its xdg-open is found before any other.
    std::vector<std::string> overrides = {
        "DISPLAY=" + xvfb_->display(),
        "HOME=" + (root / "home").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CACHE_HOME=" + (root / "cache").string(),
        "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
        "PATH=" + (root / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
        "VORLANE_AUTOMATION_DIALOG_ANSWERS=" + answers_file_.string(),
        "LIBGL_ALWAYS_SOFTWARE=1",
        "GSETTINGS_BACKEND=memory",
        "NO_AT_BRIDGE=1",
    };
    if (server_) overrides.push_back("API_URL=" + server_->url());
    if (jack_) overrides.push_back("JACK_DEFAULT_SERVER=" + jack_->name());
    // Nothing of the machine's own session may reach the browser.
    env_ = environment_with(overrides, {"WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "API_URL",
                                        "JACK_DEFAULT_SERVER"});

    if (auto driver = start_driver(); !driver) return driver;

    Json capabilities = {{"alwaysMatch",
                          {{"webkitgtk:browserOptions",
                            {{"binary", options_.browser.string()}, {"args", options_.browser_args}}}}}};
    auto session = webdriver_->new_session(capabilities);
    if (!session) {
        return std::unexpected(fmt::format("the session did not start: {}\n--- log ---\n{}", session.error(), log()));
    }
    session_ = std::move(*session);
    // The session can exist before the first page has loaded.
    if (auto ready = wait_for("return document.readyState === 'complete'", std::chrono::seconds(60)); !ready) {
        return std::unexpected(fmt::format("the first page did not load: {}\n--- log ---\n{}", ready.error(), log()));
    }
    return {};
}

Result<void> Harness::start_jack() {
    test::JackServer::Options options;
    // The requested name; replaced below by the name the server reports.
    options.name = jack_name_;
    auto jack = test::JackServer::start(options);
    if (!jack) return std::unexpected(jack.error());
    jack_ = std::move(*jack);
    jack_name_ = jack_->name();
    return {};
}

Result<void> Harness::start_driver() {
    std::string failures;
    // Up to five tries, each on a fresh port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint16_t port = free_port();
        auto driver = ChildProcess::start({.argv = {"WebKitWebDriver", fmt::format("--port={}", port)},
                                           .env = env_,
                                           .output = log_file_});
        // A failed fork is not retried.
        if (!driver) return std::unexpected(driver.error());
        auto client = std::make_unique<WebDriver>(port);
        // Ends once the driver answers a status request or has exited.
        bool answered = test::wait_until(
            [&] { return !driver->running() || client->status().has_value(); }, std::chrono::seconds(20));
        // A driver that lost the port to someone else ends at once; give it the time to.
        if (answered && !driver->wait_exit(std::chrono::milliseconds(200))) {
            driver_ = std::move(*driver);
            webdriver_ = std::move(client);
            return {};
        }
        driver->stop();
        failures += fmt::format("WebKitWebDriver on port {} did not serve\n", port);
    }
    // Every failed port, then the app log.
    return std::unexpected(failures + log());
}

Harness::~Harness() {
    if (session_) {
        // The session is ended through the driver, so before the driver stops; the timeout bounds
        // that call.
        webdriver_->set_timeout(std::chrono::seconds(20));
        (void)session_->end();
        session_.reset();
    }
    if (driver_) driver_->stop();
    if (server_) {
        test::write_text(artifacts_ / "server.log", server_->log());
    }
}

std::string Harness::log() const { return file_text(log_file_); }

std::vector<std::string> Harness::opened_urls() const {
    std::vector<std::string> lines;
    std::stringstream text(file_text(opened_file_));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

void Harness::answer_dialogs(const std::optional<std::string>& answer) {
    std::error_code ignored;
    // No answer means no file, which the app treats as a cancel.
    if (!answer) {
        std::filesystem::remove(answers_file_, ignored);
        return;
    }
    // Written aside and renamed, so that a dialog never reads half an answer.
    auto partial = answers_file_;
    partial += ".new";
    test::write_text(partial, *answer);
    // A rename within one folder replaces the file in a single step.
    std::filesystem::rename(partial, answers_file_);
}

Result<std::filesystem::path> Harness::screenshot(const std::string& step) {
    // The page's last change is on screen once two frames have been drawn after it; a busy
    // machine may not have drawn one yet. A page that cannot answer (closing) is shot as it is.
    (void)session_->execute_async(
        "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    auto png = session_->screenshot();
    if (!png) return std::unexpected(fmt::format("screenshot {}: {}", step, png.error()));
    // Numbered in order taken, e.g. the third shot of step "recording" is "03-recording.png".
    auto file = artifacts_ / fmt::format("{:02}-{}.png", ++screenshots_, step);
    test::write_bytes(file, *png);
    return file;
}

Result<void> Harness::wait_for(const std::string& script, std::chrono::milliseconds timeout, const Json& args) {
    std::string last;
    bool held = test::wait_until(
        [&] {
            auto value = session_->execute(script, args);
            // Only a result equal to JSON true ends the wait; anything else, or the error, is kept
            // as last for the message.
            if (value && *value == true) return true;
            last = value ? value->dump() : value.error();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        },
        timeout);
    if (held) return {};
    return std::unexpected(fmt::format("`{}` did not hold within {} ms; last: {}", script, timeout.count(), last));
}

std::vector<pid_t> Harness::processes_of(const std::filesystem::path& program) const {
    std::vector<pid_t> found;
    // This harness's processes carry its own XDG_RUNTIME_DIR, which tells them from those of other
    // runs.
    const std::string marker = "XDG_RUNTIME_DIR=" + runtime_dir_.string();
    std::error_code ec;
    // An empty program matches every process carrying the marker.
    const auto wanted = program.empty() ? program : std::filesystem::weakly_canonical(program, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!wanted.empty()) {
            std::error_code gone;
            auto exe = std::filesystem::read_symlink(entry.path() / "exe", gone);
            // Processes that ended or whose exe cannot be read are skipped.
            if (gone || exe != wanted) continue;
        }
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        bool ours = false;
        for (std::string variable; std::getline(in, variable, '\0');) {
            if (variable == marker) ours = true;
        }
        if (ours) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

bool process_alive(pid_t pid) {
    std::string stat = file_text(fmt::format("/proc/{}/stat", pid));
    // "pid (name) S ...": the state follows the name, which may itself hold parentheses.
    auto close = stat.rfind(')');
    // A vanished process gives empty text and counts as dead.
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    // Zombie and dead states count as not alive.
    return state != 'Z' && state != 'X';
}

Result<PngPixel> png_pixel(const std::vector<uint8_t>& png, uint32_t x, uint32_t y) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        return std::unexpected(fmt::format("not a PNG: {}", image.message));
    }
    // Read as 8-bit RGBA, four bytes a pixel, whatever the file stores.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        return std::unexpected(fmt::format("unreadable PNG: {}", image.message));
    }
    if (x >= image.width || y >= image.height) {
        return std::unexpected(fmt::format("({}, {}) is outside the {}x{} image", x, y, image.width, image.height));
    }
    // Row-major offset: (2, 1) in a 10-pixel-wide image is (1 × 10 + 2) × 4 = 48.
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
    return PngPixel{.width = image.width, .height = image.height, .r = pixels[at], .g = pixels[at + 1],
                    .b = pixels[at + 2], .a = pixels[at + 3]};
}

}  // namespace vorlane::e2e
