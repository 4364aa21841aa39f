#include "support/cli_session.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.hpp"

namespace vorlane::test {

std::map<int, Json> SessionRun::answers() const {
    std::map<int, Json> by_id;
    for (const auto& line : lines) {
        if (line.contains("id") && line["id"].is_number_integer()) by_id[line["id"].get<int>()] = line;
    }
    return by_id;
}

std::vector<Json> SessionRun::events() const {
    std::vector<Json> found;
    for (const auto& line : lines) {
        if (line.contains("event")) found.push_back(line);
    }
    return found;
}

SessionRun run_session(const std::string& input, const std::vector<std::string>& env,
                       const std::string& shell_prefix) {
    TempDir io;
    std::ofstream(io / "in", std::ios::binary) << input;
    std::vector<std::string> argv = {VORLANE_CLI_PATH, "session"};
    if (!shell_prefix.empty()) {
        // Answers still go through a pipe, so a limit on file sizes applies to the session's files only.
        argv = {"/bin/sh", "-c", shell_prefix + "\nexec \"$0\" session", VORLANE_CLI_PATH};
    }
    const ProcessResult process = run(argv, {.input = io / "in", .env = env});
    SessionRun session;
    session.err = process.err;
    session.status = process.status;
    size_t start = 0;
    while (start < process.out.size()) {
        const size_t end = process.out.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line: " << process.out.substr(start);
            break;
        }
        Json line = Json::parse(process.out.substr(start, end - start), nullptr, false);
        if (line.is_discarded()) {
            ADD_FAILURE() << "not JSON: " << process.out.substr(start, end - start);
        } else {
            session.lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return session;
}

SessionRun run_session(const std::vector<Json>& requests, const std::vector<std::string>& env,
                       const std::string& shell_prefix) {
    std::string input;
    for (const auto& request : requests) input += request.dump() + "\n";
    return run_session(input, env, shell_prefix);
}

}  // namespace vorlane::test
