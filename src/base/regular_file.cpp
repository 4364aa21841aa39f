#include "base/regular_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace vorlane {

std::expected<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; the type is then
    // checked on what was opened, so the file cannot be swapped between the check and the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    // A folder gets the system's own text, as reading it would have given.
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("not a regular file: {}", path.string()));
    // Reads of a regular file never wait anyway; the flag goes so that nothing downstream sees it.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
    return fd;
}

}  // namespace vorlane
