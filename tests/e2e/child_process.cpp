/*
 * Starts test programs with fork and execve, each leading a process group of its own so it can be
 * stopped as a whole. start prepares the argument and environment arrays, the output path and the
 * resolved program path before forking, so that between fork and exec the child only redirects its
 * standard streams, closes the other descriptors and resets its signal mask. wait_exit polls
 * waitpid and caches the status, running asks it with no timeout, and stop signals the whole
 * group. The destructor and move assignment call stop, so dropping or replacing a ChildProcess
 * stops the program it held.
 */
#include "e2e/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace vorlane::e2e {
namespace {

// The text before the first '='; an entry without one is its whole text, since find gives npos and
// substr then takes everything.
std::string variable_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The program's path as execve wants it: a name without a slash is looked up on the PATH
// of the environment the program gets (not this process's).
std::string resolve(const std::string& program, const std::vector<std::string>& env) {
    // A name holding a slash, relative or absolute, is used as it stands, as execve would.
    if (program.find('/') != std::string::npos) return program;
    // Used when the environment has no PATH; with several PATH entries the loop keeps the last.
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& entry : env) {
        if (entry.starts_with("PATH=")) path = entry.substr(5);
    }
    size_t start = 0;
    // `<=` so that a trailing ':' still yields a last empty folder, which like any empty folder
    // means the current one; e.g. "/a:" tries "/a/prog", then "./prog".
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(start, end - start);
        std::string candidate = fmt::format("{}/{}", folder.empty() ? "." : folder, program);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    // Nothing executable found: the bare name goes to execve, which fails, and the child exits
    // with 127.
    return program;
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed) {
    // Overridden names join the removed ones, so the inherited entry is dropped and the override
    // appended; e.g. {"PATH=/x"} drops the inherited PATH and adds PATH=/x at the end.
    std::vector<std::string> names = removed;
    for (const auto& entry : overrides) names.push_back(variable_name(entry));
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (std::find(names.begin(), names.end(), variable_name(text)) == names.end()) env.push_back(text);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

std::expected<ChildProcess, std::string> ChildProcess::start(Options options) {
    if (options.argv.empty()) return std::unexpected("no program to start");
    // An empty environment means this process's own, unchanged.
    if (options.env.empty()) options.env = environment_with({});
    const std::string program = resolve(options.argv[0], options.env);
    std::vector<char*> argv;
    // The pointers point into options' strings, which live until start returns; the forked child
    // has its own copy of them for execve.
    for (auto& arg : options.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : options.env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Computed before fork, as the child may only make async-signal-safe calls.
    const std::string output = options.output.empty() ? "/dev/null" : options.output.string();
    const int kept = options.inherited_fd;
    const pid_t parent = ::getpid();

    // Everything the child needs is prepared above: between fork and exec it only makes
    // async-signal-safe calls.
    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(fmt::format("fork: {}", std::strerror(errno)));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, and then that signal would never come.
        if (::getppid() != parent) ::_exit(127);  // the test process is already gone
        ::setpgid(0, 0);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // 127, as for a failed exec.
        if (in < 0 || out < 0) ::_exit(127);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // The kept descriptor loses close-on-exec and every other one above stderr is closed
        // around it: kept 5 closes 3–4 and 6 upward, kept 3 only 4 upward; with none kept, or one
        // at or below 2, everything from 3 is closed.
        if (kept > STDERR_FILENO) {
            ::fcntl(kept, F_SETFD, 0);
            if (kept > 3) ::close_range(3, static_cast<unsigned>(kept - 1), 0);
            ::close_range(static_cast<unsigned>(kept + 1), ~0U, 0);
        } else {
            ::close_range(3, ~0U, 0);
        }
        // A signal mask carries across fork and exec; cleared so the program gets the signals this
        // process blocks.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // Also from this side, so that killing the group right after start reaches the child.
    ::setpgid(pid, pid);
    return ChildProcess(pid);
}

// The source is left with pid -1, so its destructor's stop does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Stops the program this object held before taking the other's.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    // Once known the status is returned without waitpid; a moved-from or stopped object returns
    // its last status, or nothing.
    if (status_ || pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // -1 when a signal, not exit, ended it.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_;
        }
        // Any waitpid error but EINTR ends the waiting with -1.
        if (done < 0 && errno != EINTR) {
            status_ = -1;
            return status_;
        }
        // With a zero timeout this is a single waitpid, as running uses it.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::running() { return !wait_exit(std::chrono::milliseconds(0)); }

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return status_;
    if (running()) {
        ::kill(-pid_, SIGTERM);
        if (!wait_exit(grace)) {
            ::kill(-pid_, SIGKILL);
            // After SIGKILL, up to 10 s for the kernel to end it so it can be reaped.
            wait_exit(std::chrono::seconds(10));
        }
    }
    // Whatever else of the group is left (the programs the child started).
    ::kill(-pid_, SIGKILL);
    // From now on wait_exit and stop return the cached status.
    pid_ = -1;
    return status_;
}

}  // namespace vorlane::e2e
