// The authentication service under "/auth": sign-up, password sign-in, the current user and
// sign-out. A wrong password answers 400: a 401 would sign the interface out.
#include "server/api/services.hpp"
#include "server/auth/credentials.hpp"
#include "server/auth/email.hpp"

#include "base/log.hpp"
#include "base/utf8_text.hpp"
#include "base/uuid.hpp"

#include <algorithm>
#include <chrono>

namespace vorlane::server {
namespace {

// A sign-in is refused with 429 once the email has 10 failures, or the address has 50, within the
// last 15 minutes (900000 ms); the counts come from the accounts repository, so they last across
// restarts.
constexpr int max_failures_per_email = 10;
constexpr int max_failures_per_address = 50;
constexpr int64_t failure_window_ms = 15 * 60 * 1000;

// The display name sits inside "user_metadata", so both sign-up and sign-in answer with this same
// user shape.
Json user_json(const db::User& user) {
    return Json{{"id", user.id}, {"email", user.email}, {"user_metadata", {{"display_name", user.display_name}}}};
}

// Gives an empty string for a missing or non-string member, so bad input fails the later email and
// password checks instead of throwing.
std::string string_member(const Json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Response sign_up(Services& services, Request& request) {
    if (!services.config.open_signup) return text(403, "Sign-up is closed on this server: ask its administrator for an account");
    auto body = json_object_body(request);
    if (!body) return body.error();
    // Sign-in normalizes the email the same way, so the lookup matches the stored form.
    std::string email = normalized_email(string_member(*body, "email"));
    std::string password = string_member(*body, "password");
    std::string display_name;
    if (auto data = body->find("data"); data != body->end() && data->is_object()) {
        display_name = trimmed(string_member(*data, "display_name"));
    }
    if (!is_plausible_email(email)) return text(400, "Enter a valid email address");
    if (auto problem = new_password_problem(password)) return text(400, *problem);
    // size() counts bytes, so the limit is 100 bytes of the trimmed name, not 100 characters.
    if (!is_valid_utf8(display_name) || display_name.size() > 100) return text(400, "Display name must be at most 100 characters");
    if (display_name.empty()) display_name = email.substr(0, email.find('@'));

    db::User user{.id = Uuid::new_v4().to_string(), .email = email, .display_name = display_name, .created_at = db::now_ms()};
    // Any empty result is answered as an email that is already registered.
    auto created = services.repos.accounts->create_user(user, hash_password(password));
    if (!created) return text(400, "Email already registered");
    return json(200, user_json(*created));
}

Response sign_in(Services& services, Request& request) {
    const std::string* grant = request.query_value("grant_type");
    if (!grant || *grant != "password") return text(400, "Unsupported grant type");
    auto body = json_object_body(request);
    if (!body) return body.error();
    std::string email = normalized_email(string_member(*body, "email"));
    std::string password = string_member(*body, "password");

    auto& accounts = *services.repos.accounts;
    int64_t now = db::now_ms();
    // Failures are counted before the password is checked, so a limited email or address cannot
    // test more passwords. Attempts refused with 429 are not recorded.
    auto failures = accounts.failed_sign_ins_since(email, request.remote_address, now - failure_window_ms);
    if (failures.for_email >= max_failures_per_email || failures.from_address >= max_failures_per_address) {
        return text(429, "Too many attempts");
    }
    auto credentials = accounts.find_by_email(email);
    bool good = false;
    // Both branches run one password check, so an unknown email goes through the same work as a
    // wrong password.
    if (credentials) {
        good = verify_password(password, credentials->password_hash);
    } else {
        verify_password_decoy(password);
    }
    if (!good) {
        // The same answer is given for an unknown email and a wrong password.
        accounts.record_failed_sign_in(email, request.remote_address, now);
        return text(400, "Invalid email or password");
    }
    // The plain token goes only to the client; the store keeps its hash and an expiry of now plus
    // token_ttl in milliseconds.
    std::string token = new_token();
    auto ttl_ms = std::chrono::duration_cast<std::chrono::milliseconds>(services.config.token_ttl).count();
    accounts.add_token(token_hash(token), credentials->user.id, now, now + ttl_ms);
    // expires_in is token_ttl's count in its own unit, while the stored expiry was converted to
    // milliseconds.
    return json(200, Json{{"access_token", token},
                          {"token_type", "bearer"},
                          {"expires_in", services.config.token_ttl.count()},
                          {"user", user_json(credentials->user)}});
}

}  // namespace

// The handlers capture `services` by reference, so it must outlive the router.
void add_auth_routes(Router& router, Services& services) {
    router.add({.method = "POST", .pattern = "/auth/signup",
                .handler = [&services](Request& request) { return sign_up(services, request); }});
    router.add({.method = "POST", .pattern = "/auth/token",
                .handler = [&services](Request& request) { return sign_in(services, request); }});
    router.add({.method = "GET", .pattern = "/auth/user", .handler = [&services](Request& request) {
                    auto user = signed_in_user(services, request);
                    return user ? json(200, user_json(*user)) : user.error();
                }});
    router.add({.method = "POST", .pattern = "/auth/logout", .handler = [&services](Request& request) {
                    auto user = signed_in_user(services, request);
                    if (!user) return user.error();
                    // The token is the header after its first seven characters, the length of
                    // "Bearer ". It is hashed as at sign-in, so the revoke matches the stored
                    // hash.
                    auto token = std::string_view(*request.header("authorization")).substr(7);
                    services.repos.accounts->revoke_token(token_hash(token), db::now_ms());
                    return no_content();
                }});
}

}  // namespace vorlane::server
