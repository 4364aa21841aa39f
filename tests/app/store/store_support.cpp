/*
 * Helpers for the store suites: reading and writing whole files, and the fixture's call into its
 * registry. run_session writes the requests one JSON document per line to a file, runs the CLI
 * session through /bin/sh with XDG_CONFIG_HOME set only for that command, and parses each line it
 * printed.
 */
#include "store_support.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

// posix_spawn needs the environment passed explicitly; this hands the current process's
// environment, including PATH, to the shell.
extern char** environ;

namespace vorlane::test {

std::string read_text(const fs::path& path) {
    // Binary mode returns the bytes unchanged, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    // Missing parent folders are created first, so a path deep inside a temporary folder can be
    // written in one call.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

CommandResult StoreTest::call(std::string_view command, const Json& args) { return registry_.call(command, args); }

namespace {

// Wraps text in single quotes for /bin/sh and writes each embedded quote as '\'' so the text stays
// one literal word. For example, it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

SessionRun run_session(const fs::path& config_home, const std::vector<Json>& requests,
                       const std::string& shell_prefix) {
    TempDir io;
    std::string input;
    // dump() without indentation gives one line per request, which is what the session reads.
    for (const auto& request : requests) input += request.dump() + "\n";
    write_text(io.path() / "in", input);
    // Answers go through a pipe, so a limit on file sizes applies to the session's files only.
    std::string script = fmt::format("( {} XDG_CONFIG_HOME={} exec {} session <{} 2>{} ) | cat >{}", shell_prefix,
                                     quoted(config_home.string()), quoted(VORLANE_CLI_PATH),
                                     quoted((io.path() / "in").string()), quoted((io.path() / "err").string()),
                                     quoted((io.path() / "out").string()));
    std::string sh = "/bin/sh";
    std::string flag = "-c";
    char* argv[] = {sh.data(), flag.data(), script.data(), nullptr};
    pid_t pid = 0;
    SessionRun run;
    // If the shell cannot be started, the run comes back with no lines and empty stderr text.
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return run;
    ::waitpid(pid, nullptr, 0);
    std::istringstream out(read_text(io.path() / "out"));
    for (std::string line; std::getline(out, line);) run.lines.push_back(Json::parse(line));
    run.err = read_text(io.path() / "err");
    return run;
}

}  // namespace vorlane::test
