#include "base/log.hpp"

#include <unistd.h>

#include <string>

namespace vorlane {

void log_line(std::string_view line) {
    std::string out(line);
    if (out.empty() || out.back() != '\n') {
        out.push_back('\n');
    }
    // One write(2) per line keeps concurrent lines whole; stderr is unbuffered anyway.
    size_t written = 0;
    while (written < out.size()) {
        ssize_t n = ::write(STDERR_FILENO, out.data() + written, out.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace vorlane
