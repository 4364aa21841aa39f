/*
 * A named S3 bucket wins and needs no signer. Otherwise a disk store is rooted at the objects
 * folder, with an upload folder named after this machine and data folder.
 */
#include "server/storage/open_object_store.hpp"

#include "server/storage/disk_object_store.hpp"
#include "server/storage/s3_object_store.hpp"

namespace vorlane::server {

std::expected<std::unique_ptr<ObjectStore>, std::string> open_object_store(const ServerConfig& config,
                                                                           const UrlSigner& signer) {
    if (!config.s3.bucket.empty()) return std::make_unique<S3ObjectStore>(config.s3);
    auto root = objects_dir(config);
    auto disk = DiskObjectStore::open(root, DiskObjectStore::upload_dir_of(root, config.data_dir), signer);
    // A disk store that cannot create its folders returns that message unchanged.
    if (!disk) return std::unexpected(disk.error());
    return std::make_unique<DiskObjectStore>(std::move(*disk));
}

}  // namespace vorlane::server
