#include "app/store/move_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "app/store/file_io.hpp"

namespace vorlane {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<void, std::error_code> copy_contents(int in, int out) {
    std::vector<char> buffer(1 << 18);
    while (true) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return {};
        const char* p = buffer.data();
        auto left = static_cast<size_t>(n);
        while (left > 0) {
            ssize_t w = ::write(out, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_error());
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
}

// File systems without the no-replace rename mostly have hard links, which never replace
// either; one with neither gets a check followed by a plain rename.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return std::unexpected(std::make_error_code(std::errc::file_exists));
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) return std::unexpected(std::make_error_code(std::errc::file_exists));
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return std::unexpected(std::make_error_code(std::errc::file_exists));
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

// Fills a new file beside `to` and renames it into place without replacing anything, so a
// crash never leaves a partial file under the final name. The data and the new folder entry
// are on the disk when this returns.
std::expected<void, std::error_code> copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return std::unexpected(last_error());
    auto part = to;
    part += fmt::format(".part.{}", ::getpid());
    UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (!out.valid()) return std::unexpected(last_error());
    auto copied = copy_contents(in.get(), out.get());
    if (copied && ::fsync(out.get()) != 0) copied = std::unexpected(last_error());
    if (copied) copied = out.close();
    if (copied) copied = rename_no_replace(part, to);
    if (!copied) {
        ::unlink(part.c_str());
        return copied;
    }
    return sync_dir(to.parent_path());
}

}  // namespace

std::expected<void, std::error_code> move_file_no_replace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return std::unexpected(std::make_error_code(std::errc::file_exists));
    // Another file system (or one without the no-replace rename): copy, then delete the source.
    if (auto copied = copy_new_file(from, to); !copied) return copied;
    if (::unlink(from.c_str()) != 0) {
        auto error = last_error();
        ::unlink(to.c_str());  // the recording stays where it was, and only there
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, std::error_code> copy_file_no_replace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) {
    return copy_new_file(from, to);
}

}  // namespace vorlane
