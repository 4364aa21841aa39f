// Putting a finished file on the disk before reporting it written.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vorlane {

// Flushes the file at `path` and the folder entry that names it, so it survives a power
// cut as well as a crash. The error is the system's text.
std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path);

}  // namespace vorlane
