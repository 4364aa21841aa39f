// The advisory lock of one manifest across processes: the window, the command-line session and
// scripts saving the same project take turns.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "base/unique_fd.hpp"

namespace vorlane {

class ManifestFileLock {
public:
    // Waits for the lock of "{manifest}.lock", creating the file (and its folder) when missing.
    static std::expected<ManifestFileLock, std::error_code> acquire(const std::filesystem::path& manifest);

private:
    explicit ManifestFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing it releases the lock
};

}  // namespace vorlane
