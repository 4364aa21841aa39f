// Diagnostic lines: one line per message on standard error, starting with the
// bracketed tag of the area ("[audio]", "[engine]", ...). Never call from an audio callback.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace vorlane {

// Writes `line` followed by a newline in one call, so lines from several threads never interleave.
void log_line(std::string_view line);

template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vorlane
