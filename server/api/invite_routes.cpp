// Invitations: a member makes one, and anyone holding its short code or its longer token can
// see what it is for and, once signed in, join. Codes and tokens use one upper-case alphabet
// without look-alike characters and are matched in any letter case, since people type codes
// and the interface upper-cases what is typed.
#include "server/api/attempt_limit.hpp"
#include "server/api/services.hpp"
#include "server/db/sqlite.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vorlane::server {
namespace {

constexpr std::string_view code_alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr size_t short_code_length = 6;
constexpr size_t token_length = 32;
constexpr int64_t invite_lifetime_ms = 7LL * 24 * 60 * 60 * 1000;
// Unknown codes one address may try in the window: a person mistyping never comes close,
// while guessing one of 31^6 codes from one address would take far longer than a week.
constexpr int max_unknown_codes = 50;
constexpr int64_t unknown_code_window_ms = 15 * 60 * 1000;

std::string random_code(size_t length) {
    std::string code(length, ' ');
    for (char& c : code) c = code_alphabet[randombytes_uniform(static_cast<uint32_t>(code_alphabet.size()))];
    return code;
}

// The code or token as stored; nothing for text that cannot be one.
std::optional<std::string> normalized_code(std::string_view text) {
    if (text.empty() || text.size() > token_length) return std::nullopt;
    std::string code;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
        code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return code;
}

std::string html_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

Response create_invite(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto role = member_role(services, request.params[0], *user);
    if (!role) return role.error();
    int64_t now = db::now_ms();
    // A clash of six random characters is rare; a few fresh draws settle it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        db::Invite invite{.project_id = request.params[0], .short_code = random_code(short_code_length),
                          .token = random_code(token_length), .created_by = user->id, .created_at = now,
                          .expires_at = now + invite_lifetime_ms};
        if (services.repos.projects->create_invite(invite)) {
            return json(201, Json{{"short_code", invite.short_code},
                                  {"token", invite.token},
                                  {"expires_at", db::iso_time(invite.expires_at)}});
        }
    }
    return text(500, "Could not make a unique invite code");
}

// The invitation of the path's code or token, or the answer for one that cannot be used.
std::expected<db::InviteDetails, Response> usable_invite(Services& services, AttemptLimit& guesses,
                                                         const Request& request) {
    int64_t now = db::now_ms();
    if (!guesses.allows(request.remote_address, now)) return std::unexpected(text(429, "Too many attempts"));
    auto code = normalized_code(request.params[0]);
    auto invite = code ? services.repos.projects->find_invite(*code) : std::nullopt;
    if (!invite) {
        guesses.record_failure(request.remote_address, now);
        return std::unexpected(text(404, "Invite not found"));
    }
    if (invite->expires_at <= now) return std::unexpected(text(410, "This invite has expired"));
    return *invite;
}

Response show_invite(Services& services, AttemptLimit& guesses, Request& request) {
    auto invite = usable_invite(services, guesses, request);
    if (!invite) return invite.error();
    return json(200, Json{{"invited_by", invite->invited_by},
                          {"project_name", invite->project_name},
                          {"expires_at", db::iso_time(invite->expires_at)}});
}

Response accept_invite(Services& services, AttemptLimit& guesses, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto invite = usable_invite(services, guesses, request);
    if (!invite) return invite.error();
    services.repos.projects->join_project(invite->project_id, user->id, db::now_ms());
    return json(200, Json{{"project_id", invite->project_id}});
}

Response join_page(Request& request) {
    std::string code = request.params[0];
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string escaped = html_escaped(code);
    Response page{.status = 200, .headers = {},
                  .body = fmt::format("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Join on Vorlane</title>"
                                      "</head>\n<body><p>Open Vorlane and join with code {}</p></body></html>\n",
                                      escaped),
                  .file = {}};
    page.header("Content-Type", "text/html; charset=utf-8");
    return page;
}

}  // namespace

void add_invite_routes(Router& router, Services& services) {
    router.add({.method = "POST", .pattern = "/projects/{}/invites",
                .handler = [&services](Request& request) { return create_invite(services, request); }});
    // The code or token in these paths lets its holder in: log lines show the pattern instead.
    auto guesses = std::make_shared<AttemptLimit>(max_unknown_codes, unknown_code_window_ms);
    router.add({.method = "GET", .pattern = "/invites/{}",
                .handler = [&services, guesses](Request& request) { return show_invite(services, *guesses, request); },
                .secret_path = true});
    router.add({.method = "POST", .pattern = "/invites/{}/accept",
                .handler = [&services, guesses](Request& request) { return accept_invite(services, *guesses, request); },
                .secret_path = true});
    router.add({.method = "GET", .pattern = "/join/{}", .handler = join_page, .secret_path = true});
}

}  // namespace vorlane::server
