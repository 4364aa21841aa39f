// `vorlane-cli session` run as a process, the way scripts drive it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/json/json.hpp"

namespace vorlane::test {

struct SessionRun {
    std::vector<Json> lines;  // every line written on standard output, parsed; a line that is not JSON fails the test
    std::string err;          // standard error
    int status = -1;          // exit status, or -1 when the session did not exit normally

    // The answers by their numeric id, and the events, in output order.
    std::map<int, Json> answers() const;
    std::vector<Json> events() const;
};

// `env` holds "NAME=value" entries for the session's environment; `shell_prefix` runs first in
// a shell of the session's own, for limits such as "ulimit -f 0".
SessionRun run_session(const std::string& input, const std::vector<std::string>& env = {},
                       const std::string& shell_prefix = "");
// One request a line.
SessionRun run_session(const std::vector<Json>& requests, const std::vector<std::string>& env = {},
                       const std::string& shell_prefix = "");

}  // namespace vorlane::test
