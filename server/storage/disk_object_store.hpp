// Objects as files under one folder, uploaded through this server's own storage routes with
// addresses it signs itself. Several instances may share the folder: each streams uploads
// into a folder of its own under ".uploads".
#pragma once

#include "server/storage/object_store.hpp"
#include "server/storage/presigned_url.hpp"

#include <filesystem>

namespace vorlane::server {

struct StoredObject {
    std::filesystem::path path;  // readable file holding the object
    uint64_t size = 0;
};

class DiskObjectStore final : public ObjectStore {
public:
    // Creates the folders and removes uploads a crash of this instance left behind.
    static std::expected<DiskObjectStore, std::string> open(std::filesystem::path root, std::filesystem::path upload_dir,
                                                            const UrlSigner& signer);
    // This instance's upload folder under `root`: named after the machine and `data_dir`, so
    // a restart finds its own leftovers and never touches another instance's uploads.
    static std::filesystem::path upload_dir_of(const std::filesystem::path& root, const std::filesystem::path& data_dir);

    std::string upload_url(std::string_view key, std::string_view content_type, int64_t expires_at_s) const override;
    std::string download_url(std::string_view key, int64_t expires_at_s) const override;
    std::expected<std::optional<uint64_t>, std::string> size_of(std::string_view key) const override;
    std::expected<std::string, std::string> first_bytes(std::string_view key, size_t count) const override;
    void remove(std::string_view key) override;
    void remove_folder(std::string_view folder) override;
    std::expected<void, std::string> check() const override;
    bool receives_uploads() const override { return true; }

    // Where uploads are streamed before `put`; on the store's own file system.
    const std::filesystem::path& upload_dir() const { return upload_dir_; }
    // Makes the finished upload at `upload` the object `key`, durably, replacing any object
    // of that key. The error is for the log.
    std::expected<void, std::string> put(std::string_view key, const std::filesystem::path& upload);
    std::optional<StoredObject> find(std::string_view key) const;
    // Room left for objects; nothing when unknown.
    std::optional<uint64_t> available_bytes() const;

private:
    DiskObjectStore(std::filesystem::path root, std::filesystem::path upload_dir, const UrlSigner& signer)
        : root_(std::move(root)), upload_dir_(std::move(upload_dir)), signer_(&signer) {}
    std::filesystem::path root_;
    std::filesystem::path upload_dir_;
    const UrlSigner* signer_;
};

}  // namespace vorlane::server
