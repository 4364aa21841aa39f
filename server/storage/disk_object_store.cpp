/*
 * Stores each object as a file at root/key, and checks every key before it touches the disk.
 * Uploads are first streamed into a per-instance folder. put then flushes the file, renames it
 * into place and flushes the target folder, so after a crash an object is either whole or absent.
 * Reads go through find and first_bytes, removals ignore errors, and addresses come from the
 * UrlSigner given to open, which the store keeps by pointer.
 */
#include "server/storage/disk_object_store.hpp"

#include "base/disk_space.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>

namespace vorlane::server {
namespace {

// Only ASCII letters, digits, '.', '_' and '-' pass; '/' is handled by the caller, and anything
// else fails the key.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// fsync of a folder, so a rename in it survives a power cut.
bool sync_dir(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace

// Walks the key one "/"-separated part at a time. An empty part (leading, trailing or doubled
// slash) or a part starting with "." rejects the key, which rules out "." and "..". For example,
// "takes/p1/t.opus" passes, while "takes//t" and "takes/../x" fail.
bool is_valid_object_key(std::string_view key) {
    // The 512-character cap applies before any part is checked.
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

std::expected<DiskObjectStore, std::string> DiskObjectStore::open(std::filesystem::path root,
                                                                 std::filesystem::path upload_dir,
                                                                 const UrlSigner& signer) {
    DiskObjectStore store(std::move(root), std::move(upload_dir), signer);
    std::error_code ec;
    // create_directories also succeeds when the folder already exists, so a restart gets past this
    // step.
    std::filesystem::create_directories(store.upload_dir_, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", store.upload_dir_.string(), ec.message()));
    // Uploads cut short by a crash were never acknowledged.
    for (const auto& entry : std::filesystem::directory_iterator(store.upload_dir_, ec)) {
        std::filesystem::remove(entry.path(), ec);
    }
    return store;
}

std::filesystem::path DiskObjectStore::upload_dir_of(const std::filesystem::path& root,
                                                     const std::filesystem::path& data_dir) {
    // One byte is held back from gethostname, so the zero-filled last byte ends the name even when
    // it is cut short. On failure the name is emptied and "host" stands in.
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
    std::error_code ec;
    // weakly_canonical makes "data" and "./data" hash alike; if it fails, the path as given is
    // hashed instead, and the hash is written as 16 zero-padded hex digits after the host name.
    auto absolute = std::filesystem::weakly_canonical(data_dir, ec);
    size_t folder = std::hash<std::string>{}((ec ? data_dir : absolute).string());
    return root / ".uploads" / fmt::format("{}-{:016x}", host[0] ? host.data() : "host", folder);
}

std::string DiskObjectStore::upload_url(std::string_view key, std::string_view content_type,
                                        int64_t expires_at_s) const {
    // The content type is part of the signed text, so the address only verifies for a PUT with
    // that same type.
    return signer_->sign("PUT", key, content_type, expires_at_s);
}

std::string DiskObjectStore::download_url(std::string_view key, int64_t expires_at_s) const {
    // Downloads sign an empty content type and the method "GET", so a download address never
    // verifies as an upload of the same key.
    return signer_->sign("GET", key, "", expires_at_s);
}

std::expected<std::optional<uint64_t>, std::string> DiskObjectStore::size_of(std::string_view key) const {
    // An invalid, missing or non-file key gives an empty result, never an error.
    auto object = find(key);
    return object ? std::optional(object->size) : std::nullopt;
}

std::expected<void, std::string> DiskObjectStore::check() const {
    // This only tests that the free space can be read; the amount is not compared with anything.
    if (!available_bytes()) return std::unexpected(fmt::format("cannot read the free space of {}", root_.string()));
    return {};
}

std::expected<void, std::string> DiskObjectStore::put(std::string_view key, const std::filesystem::path& upload) {
    if (!is_valid_object_key(key)) return std::unexpected(fmt::format("invalid object key {}", key));
    {
        // The upload's data is flushed before the rename, so the renamed file cannot show up
        // without its contents after a power cut; the scope closes the descriptor first.
        UniqueFd fd(::open(upload.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid() || ::fsync(fd.get()) != 0) {
            return std::unexpected(fmt::format("cannot flush {}: {}", upload.string(), os_error_text(errno)));
        }
    }
    auto target = root_ / key;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message()));
    // rename replaces any existing object of the key in one step, but only within one file system,
    // so the upload folder must share the store's file system.
    if (::rename(upload.c_str(), target.c_str()) != 0) {
        return std::unexpected(fmt::format("cannot move {} to {}: {}", upload.string(), target.string(), os_error_text(errno)));
    }
    // Without flushing the folder, the new name itself could be lost. If this fails, the object is
    // already in place but the call still reports an error.
    if (!sync_dir(target.parent_path())) {
        return std::unexpected(fmt::format("cannot flush {}: {}", target.parent_path().string(), os_error_text(errno)));
    }
    return {};
}

std::optional<StoredObject> DiskObjectStore::find(std::string_view key) const {
    // Anything that is not a regular file, such as a folder or a missing path, counts as absent.
    if (!is_valid_object_key(key)) return std::nullopt;
    auto path = root_ / key;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return StoredObject{.path = std::move(path), .size = size};
}

std::expected<std::string, std::string> DiskObjectStore::first_bytes(std::string_view key, size_t count) const {
    // An invalid key or an unopenable file gives an empty string rather than an error, the same as
    // "does not exist".
    if (!is_valid_object_key(key)) return std::string();
    UniqueFd fd(::open((root_ / key).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::string();
    std::string bytes(count, '\0');
    // There is a single read from offset 0. A short read shrinks the string, and a failed read
    // (-1) leaves it empty rather than returning an error.
    ssize_t got = ::pread(fd.get(), bytes.data(), count, 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

void DiskObjectStore::remove(std::string_view key) {
    if (!is_valid_object_key(key)) return;
    std::error_code ignored;
    // Failures, including a file that is already gone, are ignored.
    std::filesystem::remove(root_ / key, ignored);
}

void DiskObjectStore::remove_folder(std::string_view folder) {
    if (!is_valid_object_key(folder)) return;
    std::error_code ignored;
    // remove_all deletes the folder and everything below it; checking the key first keeps an empty
    // name from becoming root_ itself.
    std::filesystem::remove_all(root_ / folder, ignored);
}

std::optional<uint64_t> DiskObjectStore::available_bytes() const { return available_disk_bytes(root_); }

}  // namespace vorlane::server
