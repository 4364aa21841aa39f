// A virtual X display of the test's own: `Xvfb -displayfd` picks a free display number and
// writes it to a pipe once the server takes connections.
#pragma once

#include "e2e/child_process.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vorlane::e2e {

class Xvfb {
public:
    // 1280x1024 at 24 bits; the server's output goes to `log`.
    static std::expected<std::unique_ptr<Xvfb>, std::string> start(const std::filesystem::path& log);

    // ":N", for DISPLAY
    const std::string& display() const { return display_; }
    pid_t pid() const { return process_.pid(); }

private:
    Xvfb(ChildProcess process, std::string display) : process_(std::move(process)), display_(std::move(display)) {}

    ChildProcess process_;
    std::string display_;
};

}  // namespace vorlane::e2e
