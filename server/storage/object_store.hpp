// Where take audio and profile photos live. Keys are relative names such as
// "takes/{project}/{take}.opus"; an object appears whole or not at all.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::server {

struct StoredObject {
    std::filesystem::path path;  // readable file holding the object
    uint64_t size = 0;
};

class ObjectStore {
public:
    virtual ~ObjectStore() = default;

    // Where uploads are streamed before `put`; on the store's own file system.
    virtual std::filesystem::path upload_dir() const = 0;
    // Makes the finished upload at `upload` the object `key`, durably, replacing any object
    // of that key. The error is for the log.
    virtual std::expected<void, std::string> put(std::string_view key, const std::filesystem::path& upload) = 0;
    virtual std::optional<StoredObject> find(std::string_view key) const = 0;
    // Up to `count` first bytes of the object (empty when it does not exist).
    virtual std::string first_bytes(std::string_view key, size_t count) const = 0;
    virtual void remove(std::string_view key) = 0;
    // Room left for objects; nothing when unknown.
    virtual std::optional<uint64_t> available_bytes() const = 0;
};

// Keys are "/"-separated names of letters, digits, ".", "_" and "-", none starting with ".".
bool is_valid_object_key(std::string_view key);

}  // namespace vorlane::server
