/*
 * Loads the 32-byte signing key or makes it. Creation is tried first with O_EXCL, so only the
 * start that creates the file writes a key, and any later start reads that file instead. Reading
 * refuses a file that group or others have any permission bits on, or whose size is not exactly 32
 * bytes.
 */
#include "server/auth/secret.hpp"

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorlane::server {

std::expected<Secret, std::string> load_or_create_secret(const std::filesystem::path& file) {
    Secret secret{};
    UniqueFd created(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (created.valid()) {
        randombytes_buf(secret.data(), secret.size());
        if (::write(created.get(), secret.data(), secret.size()) != static_cast<ssize_t>(secret.size()) ||
            ::fsync(created.get()) != 0) {
            int error = errno;
            // The partly written file is removed, so the next start creates a fresh key instead of
            // refusing a damaged file. errno is saved first, because the removal may change it.
            std::filesystem::remove(file);
            return std::unexpected(fmt::format("cannot write {}: {}", file.string(), os_error_text(error)));
        }
        return secret;
    }
    if (errno != EEXIST) return std::unexpected(fmt::format("cannot create {}: {}", file.string(), os_error_text(errno)));

    UniqueFd existing(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!existing.valid() || ::fstat(existing.get(), &info) != 0) {
        return std::unexpected(fmt::format("cannot read {}: {}", file.string(), os_error_text(errno)));
    }
    if ((info.st_mode & 077) != 0) {
        return std::unexpected(fmt::format("{} may be read by other users: make it private with chmod 600", file.string()));
    }
    // fstat's size rules out both shorter and longer files before the read.
    if (info.st_size != static_cast<off_t>(secret.size()) ||
        ::read(existing.get(), secret.data(), secret.size()) != static_cast<ssize_t>(secret.size())) {
        return std::unexpected(fmt::format("{} is damaged: it must hold {} bytes", file.string(), secret.size()));
    }
    return secret;
}

}  // namespace vorlane::server
