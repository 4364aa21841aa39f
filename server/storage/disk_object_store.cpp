#include "server/storage/disk_object_store.hpp"

#include "base/disk_space.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace vorlane::server {
namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// fsync of a folder, so a rename in it survives a power cut.
bool sync_dir(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace

bool is_valid_object_key(std::string_view key) {
    if (key.empty() || key.size() > 512) return false;
    while (true) {
        auto slash = key.find('/');
        auto part = key.substr(0, slash);
        if (part.empty() || part.front() == '.') return false;
        for (char c : part) {
            if (!is_name_char(c)) return false;
        }
        if (slash == std::string_view::npos) return true;
        key.remove_prefix(slash + 1);
    }
}

std::expected<DiskObjectStore, std::string> DiskObjectStore::open(std::filesystem::path root) {
    DiskObjectStore store(std::move(root));
    std::error_code ec;
    std::filesystem::create_directories(store.upload_dir(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", store.upload_dir().string(), ec.message()));
    // Uploads cut short by a crash were never acknowledged.
    for (const auto& entry : std::filesystem::directory_iterator(store.upload_dir(), ec)) {
        std::filesystem::remove(entry.path(), ec);
    }
    return store;
}

std::filesystem::path DiskObjectStore::upload_dir() const { return root_ / ".uploads"; }

std::expected<void, std::string> DiskObjectStore::put(std::string_view key, const std::filesystem::path& upload) {
    if (!is_valid_object_key(key)) return std::unexpected(fmt::format("invalid object key {}", key));
    {
        UniqueFd fd(::open(upload.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid() || ::fsync(fd.get()) != 0) {
            return std::unexpected(fmt::format("cannot flush {}: {}", upload.string(), os_error_text(errno)));
        }
    }
    auto target = root_ / key;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message()));
    if (::rename(upload.c_str(), target.c_str()) != 0) {
        return std::unexpected(fmt::format("cannot move {} to {}: {}", upload.string(), target.string(), os_error_text(errno)));
    }
    if (!sync_dir(target.parent_path())) {
        return std::unexpected(fmt::format("cannot flush {}: {}", target.parent_path().string(), os_error_text(errno)));
    }
    return {};
}

std::optional<StoredObject> DiskObjectStore::find(std::string_view key) const {
    if (!is_valid_object_key(key)) return std::nullopt;
    auto path = root_ / key;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return StoredObject{.path = std::move(path), .size = size};
}

std::string DiskObjectStore::first_bytes(std::string_view key, size_t count) const {
    if (!is_valid_object_key(key)) return {};
    UniqueFd fd(::open((root_ / key).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return {};
    std::string bytes(count, '\0');
    ssize_t got = ::pread(fd.get(), bytes.data(), count, 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

void DiskObjectStore::remove(std::string_view key) {
    if (!is_valid_object_key(key)) return;
    std::error_code ignored;
    std::filesystem::remove(root_ / key, ignored);
}

std::optional<uint64_t> DiskObjectStore::available_bytes() const { return available_disk_bytes(root_); }

}  // namespace vorlane::server
