/*
 * Implements the checks and helpers that route modules share: resolving the bearer token to a
 * user, finding the caller's project role, parsing a JSON object body, building download addresses
 * and answering a storage failure. Each failing check returns a ready Response inside
 * std::expected, so a handler can return it unchanged. add_route adapts plain handler functions to
 * the router. add_all_routes registers every module, and adds the storage routes only when objects
 * live on this server's disk.
 */
#include "server/api/services.hpp"

#include "base/log.hpp"
#include "server/auth/credentials.hpp"
#include "server/db/sqlite.hpp"

namespace vorlane::server {

std::expected<db::User, Response> signed_in_user(Services& services, const Request& request) {
    const std::string* header = request.header("authorization");
    constexpr std::string_view scheme = "Bearer ";
    // The prefix test is case-sensitive and needs at least one byte after "Bearer ", so a header
    // of exactly "Bearer " is refused like a missing one.
    if (!header || header->size() <= scheme.size() || !std::string_view(*header).substr(0, scheme.size()).starts_with(scheme)) {
        return std::unexpected(text(401, "Not signed in"));
    }
    auto token = std::string_view(*header).substr(scheme.size());
    // Only the token's hash is looked up, together with the current time in milliseconds, which
    // lets the repository pass over expired sessions.
    auto user = services.repos.accounts->token_user(token_hash(token), db::now_ms());
    if (!user) return std::unexpected(text(401, "Session expired: sign in again"));
    return *user;
}

std::expected<std::string, Response> member_role(Services& services, std::string_view project_id,
                                                 const db::User& user) {
    auto role = services.repos.projects->member_role(project_id, user.id);
    if (!role) return std::unexpected(text(404, "Project not found"));
    return *role;
}

std::expected<Json, Response> json_object_body(const Request& request) {
    Json body = Json::parse(request.body, nullptr, false);
    // Parsing with no callback and exceptions off yields a discarded value instead of throwing on
    // malformed text.
    if (body.is_discarded()) return std::unexpected(text(400, "The body is not valid JSON"));
    if (!body.is_object()) return std::unexpected(text(400, "The body must be a JSON object"));
    return body;
}

std::string download_url(Services& services, std::string_view key) {
    // The expiry is in whole seconds: a now_ms of 5,000,000 gives 5,000 + 900 = 5,900.
    return services.objects.download_url(key, db::now_ms() / 1000 + download_url_ttl_s);
}

Response storage_unavailable(std::string_view why) {
    vorlane::log("[storage] the object store did not answer: {}", why);
    return text(503, "Storage unavailable");
}

void add_route(Router& router, Services& services, std::string method, std::string pattern, ServiceHandler handle) {
    router.add({.method = std::move(method), .pattern = std::move(pattern),
                .handler = [&services, handle](Request& request) { return handle(services, request); }});
}

void add_all_routes(Router& router, Services& services) {
    add_server_routes(router, services);
    add_auth_routes(router, services);
    // The storage handlers dereference services.disk, so they are registered only when it is set.
    if (services.disk) add_storage_routes(router, services);
    add_project_routes(router, services);
    add_invite_routes(router, services);
    add_track_routes(router, services);
    add_profile_routes(router, services);
    add_take_routes(router, services);
}

}  // namespace vorlane::server
