// Objects in a bucket of an S3-compatible store. Clients move them with SigV4 presigned
// addresses; the server's own requests (status checks, removals, health) are signed the
// same way and made with libcurl on the worker that serves the route.
#pragma once

#include "server/config.hpp"
#include "server/storage/object_store.hpp"
#include "server/storage/sigv4.hpp"

namespace vorlane::server {

class S3ObjectStore final : public ObjectStore {
public:
    explicit S3ObjectStore(S3Settings settings);

    std::string upload_url(std::string_view key, std::string_view content_type, int64_t expires_at_s) const override;
    std::string download_url(std::string_view key, int64_t expires_at_s) const override;
    std::expected<std::optional<uint64_t>, std::string> size_of(std::string_view key) const override;
    std::expected<std::string, std::string> first_bytes(std::string_view key, size_t count) const override;
    void remove(std::string_view key) override;
    void remove_folder(std::string_view folder) override;
    std::expected<void, std::string> check() const override;
    bool receives_uploads() const override { return false; }

private:
    // A short-lived address for one of this server's own requests.
    std::string own_url(std::string_view method, std::string_view key,
                        std::vector<std::pair<std::string, std::string>> query = {}) const;
    // The keys of every object under `prefix`, over all pages of the listing.
    std::expected<std::vector<std::string>, std::string> list(const std::string& prefix) const;

    std::string bucket_;
    SigV4Signer signer_;
};

}  // namespace vorlane::server
