/*
 * Gives the store POSIX file access, reporting errno as a `std::error_code` through
 * `std::expected`. The write and fsync helpers retry on EINTR. `write_synced` writes a file and
 * flushes it, and `sync_dir` flushes a folder's entries. `replace_file_synced` and
 * `create_dirs_synced` build on these so data reaches the disk before the folder entry that names
 * it.
 */
#include "app/store/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorlane {
namespace {

// Callers call this straight after the failing system call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<void, std::error_code> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may take fewer bytes than asked; the loop drops what was written and sends the
        // rest, and EINTR retries with nothing lost.
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::expected<void, std::error_code> fsync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    std::string text;
    // Read straight into a string of the file's size: no growing copies of large files.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size) + 1);
    char buffer[65536];
    while (true) {
        // Reads until read returns 0, so the reserved size is only a hint and a file whose size
        // changed meanwhile is still read to its end.
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::expected<void, std::error_code> write_synced(const std::filesystem::path& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(last_error());
    if (auto written = write_all(fd.get(), text); !written) return written;
    if (auto synced = fsync_fd(fd.get()); !synced) return synced;
    return fd.close();
}

std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir) {
    // An empty path means the current folder, since the parent of a bare file name is empty.
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    if (auto synced = fsync_fd(fd.get()); !synced) return synced;
    return fd.close();
}

std::expected<void, std::error_code> create_dirs_synced(const std::filesystem::path& dir) {
    std::error_code ec;
    // create_directories returns false both when the folder already existed and on failure; `ec`
    // tells the two apart.
    if (!std::filesystem::create_directories(dir, ec)) {
        if (ec) return std::unexpected(ec);
        return {};  // it was there already
    }
    return sync_dir(dir.parent_path());
}

std::expected<void, std::error_code> replace_file_synced(const std::filesystem::path& path, std::string_view text) {
    // A name of this process's own: two processes replacing one file never write into the
    // same temporary file, and the last rename wins whole.
    auto tmp = path;
    // "a/m.json" in process 4242 becomes "a/m.json.tmp.4242", in the same folder as the target.
    tmp += ".tmp." + std::to_string(::getpid());
    std::error_code ec;
    if (auto written = write_synced(tmp, text); !written) {
        // A partly written temporary file is removed, and a removal failure is ignored so the
        // caller sees the write error.
        std::filesystem::remove(tmp, ec);
        return written;
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return std::unexpected(ec);
    }
    return sync_dir(path.parent_path());
}

}  // namespace vorlane
