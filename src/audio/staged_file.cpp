/*
 * Creates a uniquely named temporary file beside the destination, writes through an owned
 * descriptor, and on commit closes the file and renames it over the destination. A StagedFile
 * destroyed without a successful commit unlinks its temporary. A moved-from StagedFile is marked
 * committed, so only the new owner removes the file.
 */
#include "audio/staged_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace vorlane {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& destination) {
    // Unique within the process by the counter and across processes by the pid; O_EXCL makes
    // sure an existing file is never taken over.
    static std::atomic<uint64_t> counter{0};
    for (;;) {
        std::filesystem::path temporary = destination;
        temporary.replace_filename(
            fmt::format(".{}.{}-{}.partial", destination.filename().string(), ::getpid(), counter++));
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return StagedFile(std::move(temporary), destination, UniqueFd(fd));
        // EEXIST means the name is already taken, so the loop tries the next counter value; any
        // other error ends the loop.
        if (errno != EEXIST) return std::unexpected(system_error_text(errno));
    }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)),
      fd_(std::move(other.fd_)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile::~StagedFile() {
    if (!committed_) ::unlink(temporary_.c_str());
}

std::expected<void, std::string> StagedFile::write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            // A short write advances the span, and the loop writes the remaining bytes.
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

std::expected<void, std::string> StagedFile::commit() {
    // The descriptor is released before closing, so fd_ cannot close it again. If close or rename
    // fails, committed_ stays false and the destructor removes the temporary.
    if (::close(fd_.release()) != 0) return std::unexpected(system_error_text(errno));
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return std::unexpected(system_error_text(errno));
    committed_ = true;
    return {};
}

}  // namespace vorlane
