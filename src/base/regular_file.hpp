// Opening a file someone named for reading. Only a regular file is read: a FIFO would block
// the open, or the first read, until some other program writes to it, and a device or a
// folder is no audio file either.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/unique_fd.hpp"

namespace vorlane {

// Opens `path` read-only without waiting on it, then refuses anything but a regular file: a
// folder with the system's text for EISDIR, anything else with "not a regular file: {path}".
// Other errors are the operating system's text.
std::expected<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path);

}  // namespace vorlane
