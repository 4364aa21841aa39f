/*
 * Starts an Xvfb server that picks its own display and learns that display through a pipe. The
 * pipe's write end goes to the child as the -displayfd argument. The parent reads from the pipe
 * until a newline arrives, then wraps the running process together with ":N". Each failure returns
 * the server's log, or the reason no server started.
 */
#include "e2e/xvfb.hpp"

#include "support/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

namespace vorlane::e2e {

std::expected<std::unique_ptr<Xvfb>, std::string> Xvfb::start(const std::filesystem::path& log) {
    int pipe[2];
    // O_CLOEXEC keeps both ends out of every other child; the one Xvfb needs is passed to it
    // explicitly as inherited_fd.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    auto process = ChildProcess::start({.argv = {"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0",
                                                 "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                                        .output = log,
                                        .inherited_fd = pipe[1]});
    ::close(pipe[1]);
    if (!process) {
        ::close(pipe[0]);
        return std::unexpected(process.error());
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The parent has already closed its own copy of the write end, so read returns 0 once Xvfb
    // exits, which ends the loop.
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{pipe[0], POLLIN, 0};
        // poll waits only for the milliseconds left before the 30 s deadline. A timeout, a poll
        // error or a passed deadline stops reading, and the digit check below rejects whatever
        // partial text was read.
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[16];
        ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;  // Xvfb ended without naming a display
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe[0]);
    while (!number.empty() && std::isspace(static_cast<unsigned char>(number.back()))) number.pop_back();
    // Trailing whitespace, newline included, is already stripped, so "7\n" passes as "7" and the
    // display becomes ":7".
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(c); })) {
        return std::unexpected(fmt::format("Xvfb named no display:\n{}", test::read_text(log)));
    }
    return std::unique_ptr<Xvfb>(new Xvfb(std::move(*process), ":" + number));
}

}  // namespace vorlane::e2e
