#include "app/store/manifest_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "app/store/file_io.hpp"

namespace vorlane {

std::expected<ManifestFileLock, std::error_code> ManifestFileLock::acquire(const std::filesystem::path& manifest) {
    if (auto created = create_dirs_synced(manifest.parent_path()); !created) return std::unexpected(created.error());
    auto path = manifest;
    path += ".lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(std::error_code(errno, std::system_category()));
    // flock belongs to the open file, so threads of one process each holding their own
    // descriptor exclude each other as processes do.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return ManifestFileLock(std::move(fd));
}

}  // namespace vorlane
