// A file written under a temporary name beside its destination and renamed over it only when
// complete, so a failed conversion never leaves a partial file where the result belongs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "audio/unique_fd.hpp"

namespace vorlane {

class StagedFile {
public:
    // Creates the temporary sibling; the error is the system's text.
    static std::expected<StagedFile, std::string> create(const std::filesystem::path& destination);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();  // removes the temporary file unless it was committed

    int fd() const { return fd_.get(); }
    // Writes all of `bytes` at the current position.
    std::expected<void, std::string> write(std::span<const uint8_t> bytes);
    // Closes the file and renames it over the destination (replacing any file there).
    std::expected<void, std::string> commit();

private:
    StagedFile(std::filesystem::path temporary, std::filesystem::path destination, UniqueFd fd)
        : temporary_(std::move(temporary)), destination_(std::move(destination)), fd_(std::move(fd)) {}

    std::filesystem::path temporary_;
    std::filesystem::path destination_;
    UniqueFd fd_;
    bool committed_ = false;
};

}  // namespace vorlane
