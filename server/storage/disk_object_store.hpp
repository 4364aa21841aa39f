// Objects as files under one folder of the data folder.
#pragma once

#include "server/storage/object_store.hpp"

namespace vorlane::server {

class DiskObjectStore final : public ObjectStore {
public:
    // Creates the folder and its upload folder, and removes uploads a crash left behind.
    static std::expected<DiskObjectStore, std::string> open(std::filesystem::path root);

    std::filesystem::path upload_dir() const override;
    std::expected<void, std::string> put(std::string_view key, const std::filesystem::path& upload) override;
    std::optional<StoredObject> find(std::string_view key) const override;
    std::string first_bytes(std::string_view key, size_t count) const override;
    void remove(std::string_view key) override;
    std::optional<uint64_t> available_bytes() const override;

private:
    explicit DiskObjectStore(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

}  // namespace vorlane::server
