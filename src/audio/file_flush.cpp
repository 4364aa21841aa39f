/*
 * Syncs the file, then the folder holding it, so both the data and its folder entry reach the
 * disk.
 */
#include "audio/file_flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "audio/unique_fd.hpp"

namespace vorlane {

std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path) {
    // A bare name such as "take.wav" has an empty parent, so "." is synced instead.
    auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    for (const auto& target : {path, folder}) {
        UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
        // The first failure returns at once, so the folder is never synced when the file fails.
        if (fd.get() < 0 || ::fsync(fd.get()) != 0) return std::unexpected(std::system_category().message(errno));
    }
    return {};
}

}  // namespace vorlane
