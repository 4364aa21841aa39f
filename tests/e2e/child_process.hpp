// A program the end-to-end tests start: it leads a process group of its own and dies with
// the test process, so a crashed or aborted test leaves no
// display server, driver or window behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::e2e {

// This process's environment with `overrides` ("NAME=value") replacing or adding entries
// and the names in `removed` left out.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed = {});

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;          // argv[0] is looked up on the environment's PATH
        std::vector<std::string> env{};         // the whole environment ("NAME=value")
        std::filesystem::path output{};         // standard output and error appended here; empty: /dev/null
        int inherited_fd = -1;                  // a descriptor the program keeps under the same number
    };

    static std::expected<ChildProcess, std::string> start(Options options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // stop()

    pid_t pid() const { return pid_; }  // also the id of its process group

    // The exit status once the program ended within `timeout` (-1 when a signal ended it);
    // nothing while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();

    // SIGTERM to the whole group, SIGKILL to whatever of it outlives `grace`; the program's
    // exit status as in wait_exit. Also takes the group's other members (the programs the
    // child started) down with it.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace vorlane::e2e
