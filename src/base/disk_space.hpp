// How much room is left for recordings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorlane {

// Bytes available to unprivileged users on the file system that holds `dir` (or would hold
// it: a folder not created yet is measured at its nearest existing parent); nothing when
// no statistics can be read.
std::optional<uint64_t> available_disk_bytes(const std::filesystem::path& dir);

}  // namespace vorlane
