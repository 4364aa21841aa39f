// Where take audio and profile photos live, and the presigned addresses clients move them
// with. Keys are relative names such as "takes/{project}/{take}.opus"; an object appears
// whole or not at all.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::server {

class ObjectStore {
public:
    virtual ~ObjectStore() = default;

    // An address that lets one PUT of `key` with `content_type` until `expires_at_s`; an
    // "image/*" type lets any of the photo types.
    virtual std::string upload_url(std::string_view key, std::string_view content_type, int64_t expires_at_s) const = 0;
    virtual std::string download_url(std::string_view key, int64_t expires_at_s) const = 0;

    // The object's size, nothing when it does not exist; the error says why the store could
    // not be asked.
    virtual std::expected<std::optional<uint64_t>, std::string> size_of(std::string_view key) const = 0;
    // Up to `count` first bytes of the object (empty when it does not exist).
    virtual std::expected<std::string, std::string> first_bytes(std::string_view key, size_t count) const = 0;
    // Gone when it returns; a failure is logged, and leaves an object nobody refers to.
    virtual void remove(std::string_view key) = 0;
    // Every object whose key starts with "{folder}/", in the same way.
    virtual void remove_folder(std::string_view folder) = 0;
    // Whether the store answers and has room; the error is for the health check's log.
    virtual std::expected<void, std::string> check() const = 0;

    // Whether uploads pass through this server, which then sees each one land; an object
    // store elsewhere takes them straight from the client.
    virtual bool receives_uploads() const = 0;
};

// Keys are "/"-separated names of letters, digits, ".", "_" and "-", none starting with ".".
bool is_valid_object_key(std::string_view key);

}  // namespace vorlane::server
