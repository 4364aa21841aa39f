// The store's file access: whole-file reads, and writes that survive a crash or a power cut
// (data and folder entries are flushed to the disk before the caller goes on).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/unique_fd.hpp"

namespace vorlane {

// The whole content of a regular file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes `text` to `path` (created or truncated) and flushes the data to the disk.
std::expected<void, std::error_code> write_synced(const std::filesystem::path& path, std::string_view text);

// Flushes a folder's entries (files created, renamed or removed in it) to the disk.
std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir);

// Creates `dir` with all missing parents (0777 before the file-creation mask); when it had to
// create the last one, flushes the parent so the new folder itself survives a power cut.
std::expected<void, std::error_code> create_dirs_synced(const std::filesystem::path& dir);

// Writes `text` to a sibling ".tmp.{process id}" file, flushes it and renames it over `path`: readers and
// a crash see either the old content or the new, never a partial file.
std::expected<void, std::error_code> replace_file_synced(const std::filesystem::path& path, std::string_view text);

}  // namespace vorlane
