// Moving or copying a recording into its track folder without ever overwriting another file.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace vorlane {

// Moves `from` to `to`: a rename where the two share a file system, otherwise a copy that is
// flushed to the disk before the source is deleted. Fails with `errc::file_exists` when `to`
// exists, leaving both files untouched; on any other failure `from` is kept and no partial
// `to` is left behind.
std::expected<void, std::error_code> move_file_no_replace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

// Copies `from` to `to`, flushed to the disk; `to` appears whole or not at all. Fails with
// `errc::file_exists` when `to` exists.
std::expected<void, std::error_code> copy_file_no_replace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

}  // namespace vorlane
