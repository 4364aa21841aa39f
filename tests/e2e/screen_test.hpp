// The fixture of tests that go through the interface's screens as a user does: controls
// found by their accessible names, sign-in with the first-run setup, and the project server's
// API beside the window.
#pragma once

#include "e2e/app_test.hpp"
#include "e2e/screen_driver.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vorlane::e2e {

using namespace std::chrono_literals;

class ScreenTest : public AppTest {
protected:
    ScreenDriver ui() { return ScreenDriver(harness()); }
    test::HttpClient& api() {
        if (!api_) api_ = std::make_unique<test::HttpClient>(harness().api_url());
        return *api_;
    }

    void press(const std::string& name) {
        auto pressed = ui().press(name);
        ASSERT_TRUE(pressed) << pressed.error();
    }
    void fill(const std::string& name, const std::string& keys) {
        auto filled = ui().fill(name, keys);
        ASSERT_TRUE(filled) << filled.error();
    }
    void wait_text(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        auto shown = ui().wait_text(text, timeout);
        ASSERT_TRUE(shown) << shown.error();
    }
    void wait_path(const std::string& path) {
        auto there = ui().wait_path(path);
        ASSERT_TRUE(there) << there.error();
    }

    // Through the sign-in screen, with the keyboard's Enter; then, the first time in this
    // window, through the first-run setup.
    void sign_in(const std::string& email) {
        open(std::string(kAppOrigin) + "/login", "return !!document.querySelector('input[name=email]')");
        fill("Email", email);
        fill("Password", std::string("correct horse battery") + kEnterKey);
        wait_path("/projects");
        if (!set_up) finish_first_run();
    }
    void finish_first_run() {
        wait_text("Welcome to Vorlane");
        step("first-run-folder");
        harness().answer_dialogs(projects_.path().string());
        press("Choose Folder");
        wait_text("Audio & Talkback Setup");
        step("first-run-audio");
        press("Continue");
        wait_text("Set Up Your Profile");
        press("Skip for now");
        ASSERT_TRUE(harness().wait_for("return document.querySelectorAll('[role=dialog]').length === 0", 10s));
        set_up = true;
    }
    bool set_up = false;
    test::TempDir projects_;
    void sign_out() {
        press("Account");
        press("Sign Out");
        wait_path("/login");
    }

    std::string user_id(const std::string& token) {
        return api().get("/auth/user", token).json().value("id", "");
    }
    std::string path() { return js("return location.pathname").get<std::string>(); }

    // The window's own copy of a take, from its project manifest: its file and start frame.
    std::optional<std::pair<std::filesystem::path, size_t>> window_take(const std::string& project,
                                                                        const std::string& take_id) {
        // The manifests live in the window's configuration folder.
        std::filesystem::path config;
        for (const auto& entry : harness().environment()) {
            if (entry.starts_with("XDG_CONFIG_HOME=")) config = entry.substr(std::strlen("XDG_CONFIG_HOME="));
        }
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(config, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() != project + ".json") continue;
            std::ifstream in(it->path());
            Json manifest = Json::parse(in, nullptr, false);
            if (!manifest.is_object()) continue;
            for (const auto& take : manifest.value("takes", Json::array())) {
                if (take.value("take_id", "") == take_id) {
                    return std::pair{std::filesystem::path(take.value("wav_path", "")), take.value("start_frame", size_t{0})};
                }
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<test::HttpClient> api_;
};

}  // namespace vorlane::e2e
