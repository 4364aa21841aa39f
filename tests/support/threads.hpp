// The threads of this process, read from /proc/self/task, to show that a part's thread
// runs or has ended.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vorlane::test {

// How many threads carry `name` (as pthread_setname_np gave it).
inline int threads_named(std::string_view name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread that ended since the listing has no name to read.
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

}  // namespace vorlane::test
