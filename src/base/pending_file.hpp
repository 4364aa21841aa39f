// A new version of a file, written beside it under a temporary name and renamed over it
// only once complete, so a failed or abandoned write never leaves a partial file at the
// destination, and a committed one survives a power cut.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vorlane {

class PendingFile {
public:
    // Creates an empty, uniquely named sibling of `destination` (permissions as for any new
    // file). Errors here and below are the operating system's text.
    static std::expected<PendingFile, std::string> create(const std::filesystem::path& destination);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    // Removes the temporary file unless it was committed.
    ~PendingFile();

    // Open for reading, writing and seeking until `commit`.
    int fd() const { return fd_; }

    // Writes all of `bytes` at the current position.
    std::expected<void, std::string> write_all(std::span<const uint8_t> bytes);
    // Flushes the file to the disk, closes it, renames it over the destination (replacing any
    // file there) and flushes the folder, so the new entry is on the disk too.
    std::expected<void, std::string> commit();

private:
    PendingFile(std::filesystem::path destination, std::filesystem::path temporary, int fd)
        : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd) {}
    void discard();

    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

}  // namespace vorlane
