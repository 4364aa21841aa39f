/*
 * Implements PendingFile on raw POSIX calls. create makes a uniquely named hidden sibling with
 * O_EXCL, and write_all fills it. commit fsyncs the file, closes it, renames it over the
 * destination and fsyncs the folder. Until commit clears temporary_, discard closes and unlinks
 * the temporary file; it runs from the destructor or a move assignment.
 */
#include "base/pending_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/os_error.hpp"

namespace vorlane {
namespace {

// Reads errno, so it must run directly after the failing call.
std::unexpected<std::string> last_error() { return std::unexpected(os_error_text(errno)); }

std::expected<void, std::string> sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return last_error();
    }
    return {};
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
    // A destination with no folder part has an empty parent, which is the current directory.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    auto synced = sync(fd);
    ::close(fd);
    return synced;
}

}  // namespace

std::expected<PendingFile, std::string> PendingFile::create(const std::filesystem::path& destination) {
    static std::atomic<uint64_t> counter{0};
    // Hidden and without the destination's extension, so folder scans never pick it up.
    for (int attempt = 0;; ++attempt) {
        // For "take.wav" in process 4242 with counter 7 the name is ".take.wav.4242-7.tmp"; the
        // process-wide counter keeps concurrent creates apart.
        auto name = fmt::format(".{}.{}-{}.tmp", destination.filename().string(), ::getpid(),
                                counter.fetch_add(1, std::memory_order_relaxed));
        auto temporary = destination.parent_path() / name;
        int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return PendingFile(destination, std::move(temporary), fd);
        }
        // A leftover of another process with a recycled id: take the next number.
        if (errno != EEXIST || attempt == 100) {
            return last_error();
        }
    }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : destination_(std::move(other.destination_)), temporary_(std::move(other.temporary_)), fd_(other.fd_) {
    // Cleared so the moved-from object's destructor neither closes the descriptor nor unlinks the
    // file.
    other.temporary_.clear();
    other.fd_ = -1;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        // The file this object held is dropped first, so it is not leaked.
        discard();
        destination_ = std::move(other.destination_);
        temporary_ = std::move(other.temporary_);
        fd_ = other.fd_;
        other.temporary_.clear();
        other.fd_ = -1;
    }
    return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

std::expected<void, std::string> PendingFile::write_all(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

std::expected<void, std::string> PendingFile::commit() {
    // Without the flush, a power cut soon after the rename can leave the destination empty.
    if (auto synced = sync(fd_); !synced) return synced;
    // close() is where a network file system reports a failed write.
    int closed = ::close(fd_);
    // Reset before checking the result, so discard never closes the descriptor a second time.
    fd_ = -1;
    if (closed != 0) return last_error();
    // If the rename fails, temporary_ is still set and the destructor removes the temporary file.
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return last_error();
    // Cleared before the folder sync, so the destructor leaves the renamed file alone even if that
    // sync fails.
    temporary_.clear();
    return sync_folder(destination_.parent_path());
}

}  // namespace vorlane
