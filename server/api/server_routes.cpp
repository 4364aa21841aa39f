// The server's own routes: its configuration for clients and its health for operators.
#include "server/api/services.hpp"

namespace vorlane::server {

void add_server_routes(Router& router, Services& services) {
    // An empty "auth_url" sends the interface to this server's own "/auth". A client that
    // knows an older "api_version" than this asks its user to update.
    router.add({.method = "GET", .pattern = "/config", .handler = [](Request&) {
                    return json(200, Json{{"auth_url", ""}, {"api_version", VORLANE_API_VERSION}});
                }});
    router.add({.method = "GET", .pattern = "/health", .handler = [&services](Request&) {
                    // Reads the database and the disk, so a broken data folder shows here first.
                    services.repos.accounts->find_user("");
                    if (auto checked = services.objects.check(); !checked) return storage_unavailable(checked.error());
                    return json(200, Json{{"status", "ok"}});
                }});
}

}  // namespace vorlane::server
