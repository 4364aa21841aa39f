/*
 * Walks up from the folder until statvfs succeeds, then returns unprivileged free blocks times
 * fragment size; the root ends the walk.
 */
#include "base/disk_space.hpp"

#include <sys/statvfs.h>

namespace vorlane {

std::optional<uint64_t> available_disk_bytes(const std::filesystem::path& dir) {
    for (auto at = dir; !at.empty(); at = at.parent_path()) {
        struct statvfs stats {};
        if (::statvfs(at.c_str(), &stats) == 0) return uint64_t{stats.f_bavail} * stats.f_frsize;
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

}  // namespace vorlane
