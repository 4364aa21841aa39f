// The operating system's text for an `errno` value, as file errors carry it.
#pragma once

#include <string>
#include <system_error>

namespace vorlane {

inline std::string os_error_text(int error) { return std::system_category().message(error); }

}  // namespace vorlane
