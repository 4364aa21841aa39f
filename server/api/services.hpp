// What every route module is given, and the checks most routes start with.
#pragma once

#include "server/api/project_events.hpp"
#include "server/config.hpp"
#include "server/db/repositories.hpp"
#include "server/http/message.hpp"
#include "server/http/router.hpp"
#include "server/storage/disk_object_store.hpp"
#include "server/storage/object_store.hpp"
#include "server/storage/presigned_url.hpp"

#include <expected>

namespace vorlane::server {

struct Services {
    const ServerConfig& config;
    db::Repositories& repos;
    ObjectStore& objects;
    // The same store when objects live on this server's disk and pass through its storage
    // routes; nothing with an object store elsewhere.
    DiskObjectStore* disk;
    const UrlSigner& signer;
    ProjectEvents& events;
};

// Storage addresses stay valid this long.
inline constexpr int64_t upload_url_ttl_s = 3600;
inline constexpr int64_t download_url_ttl_s = 900;

// The user of the request's bearer token; else a 401, the one answer that signs the
// interface out, so it is kept for a missing, unknown, expired or revoked token.
std::expected<db::User, Response> signed_in_user(Services& services, const Request& request);
// The user's role in the project; a 404 for anyone outside it, so a project's existence
// does not leak.
std::expected<std::string, Response> member_role(Services& services, std::string_view project_id,
                                                 const db::User& user);
// The body as a JSON object; else a 400 naming what is wrong.
std::expected<Json, Response> json_object_body(const Request& request);

// The presigned download address of an object, valid for `download_url_ttl_s`.
std::string download_url(Services& services, std::string_view key);
// The answer when the object store cannot be asked; logs why.
Response storage_unavailable(std::string_view why);

// A route answered by a plain function of the services and the request.
using ServiceHandler = Response (*)(Services&, Request&);
void add_route(Router& router, Services& services, std::string method, std::string pattern, ServiceHandler handle);

void add_server_routes(Router& router, Services& services);
void add_auth_routes(Router& router, Services& services);
void add_storage_routes(Router& router, Services& services);
void add_project_routes(Router& router, Services& services);
void add_invite_routes(Router& router, Services& services);
void add_track_routes(Router& router, Services& services);
void add_profile_routes(Router& router, Services& services);
void add_take_routes(Router& router, Services& services);
// Every route the server answers.
void add_all_routes(Router& router, Services& services);

}  // namespace vorlane::server
