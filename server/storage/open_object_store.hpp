// The object store the settings choose: an S3-compatible bucket when one is named, else
// files in the objects folder.
#pragma once

#include "server/config.hpp"
#include "server/storage/object_store.hpp"
#include "server/storage/presigned_url.hpp"

#include <expected>
#include <memory>
#include <string>

namespace vorlane::server {

// `signer` signs the addresses of a disk store and must outlive it.
std::expected<std::unique_ptr<ObjectStore>, std::string> open_object_store(const ServerConfig& config,
                                                                           const UrlSigner& signer);

}  // namespace vorlane::server
