// The talkback room's credentials: members of a project get a short-lived signed token and the
// address of the project's room.
#include "server/api/services.hpp"
#include "server/db/sqlite.hpp"
#include "server/live/talkback_token.hpp"

#include <algorithm>
#include <cctype>

namespace vorlane::server {
namespace {

// A Host header is only echoed back as an address when it is a plain host[:port].
bool plain_host(std::string_view host) {
    return !host.empty() && host.size() <= 255 && std::ranges::all_of(host, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

// The configured public address wins; else the address the client reached us at; else ours.
std::string base_url(const Services& services, const Request& request) {
    if (!services.config.public_url.empty()) return services.config.public_url;
    const std::string* host = request.header("host");
    if (host && plain_host(*host)) return "http://" + *host;
    return services.signer.public_url();
}

}  // namespace

void add_talkback_routes(Router& router, Services& services, const live::TalkbackKey& key) {
    router.add({.method = "POST",
                .pattern = "/projects/{}/livekit-token",
                .handler = [&services, &key](Request& request) -> Response {
                    auto user = signed_in_user(services, request);
                    if (!user) return user.error();
                    const std::string& project_id = request.params[0];
                    auto role = member_role(services, project_id, *user);
                    if (!role) return role.error();
                    int64_t now_s = db::now_ms() / 1000;
                    live::TalkbackClaims claims{.user_id = user->id,
                                                .display_name = user->display_name,
                                                .room = project_id,
                                                .issued_at = now_s,
                                                .expires_at = now_s + live::talkback_token_ttl_s};
                    return json(200, Json{{"url", live::talkback_url(base_url(services, request), project_id)},
                                          {"token", live::sign_talkback_token(claims, key)}});
                }});
}

}  // namespace vorlane::server
