// Musician profiles: one's own to read and edit, anyone's to view, their credits on projects
// the viewer shares with them, and the address a new photo is uploaded to.
#include "server/api/fields.hpp"
#include "server/api/services.hpp"
#include "server/db/sqlite.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>

namespace vorlane::server {
namespace {

constexpr size_t max_display_name_chars = 100;
constexpr size_t max_list_items = 32;
constexpr size_t max_list_item_chars = 100;
constexpr size_t photo_name_bytes = 16;

struct TextField {
    const char* name;
    size_t max_chars;
    db::FieldChange db::ProfileChanges::*member;
};
constexpr std::array<TextField, 8> text_fields = {{
    {"accent_color", 32, &db::ProfileChanges::accent_color},
    {"full_legal_name", 200, &db::ProfileChanges::full_legal_name},
    {"location", 200, &db::ProfileChanges::location},
    {"bio", 2000, &db::ProfileChanges::bio},
    {"primary_instrument", 100, &db::ProfileChanges::primary_instrument},
    {"ipn", 64, &db::ProfileChanges::ipn},
    {"isni", 64, &db::ProfileChanges::isni},
    {"ipi", 64, &db::ProfileChanges::ipi},
}};

struct ListField {
    const char* name;
    std::optional<std::vector<std::string>> db::ProfileChanges::*member;
};
constexpr std::array<ListField, 2> list_fields = {{
    {"additional_instruments", &db::ProfileChanges::additional_instruments},
    {"roles", &db::ProfileChanges::roles},
}};

Json profile_json(Services& services, const db::Profile& profile) {
    return Json{{"display_name", profile.display_name},
                {"accent_color", nullable(profile.accent_color)},
                {"photo_url", profile.photo_key ? Json(download_url(services, *profile.photo_key)) : Json(nullptr)},
                {"full_legal_name", nullable(profile.full_legal_name)},
                {"location", nullable(profile.location)},
                {"bio", nullable(profile.bio)},
                {"primary_instrument", nullable(profile.primary_instrument)},
                {"additional_instruments", profile.additional_instruments},
                {"roles", profile.roles},
                {"ipn", nullable(profile.ipn)},
                {"isni", nullable(profile.isni)},
                {"ipi", nullable(profile.ipi)}};
}

Response profile_answer(Services& services, std::string_view user_id) {
    auto profile = services.repos.profiles->find_profile(user_id);
    if (!profile) return text(404, "Profile not found");
    return json(200, profile_json(services, *profile));
}

Response own_profile(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    return profile_answer(services, user->id);
}

// Null clears a field and an absent member keeps it; an empty text clears too, as there is
// nothing else it could mean. The display name belongs to the account and cannot be cleared.
Response update_profile(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto body = json_object_body(request);
    if (!body) return body.error();
    if (auto unknown = unknown_member(*body, {"display_name", "accent_color", "full_legal_name", "location", "bio",
                                              "primary_instrument", "additional_instruments", "roles", "ipn", "isni",
                                              "ipi"})) {
        return text(400, fmt::format("Unknown field: {}", *unknown));
    }
    db::ProfileChanges changes;
    if (auto name = body->find("display_name"); name != body->end()) {
        auto checked = text_value(*name, "display_name", 1, max_display_name_chars);
        if (!checked) return checked.error();
        changes.display_name = std::move(*checked);
    }
    for (const auto& field : text_fields) {
        auto value = body->find(field.name);
        if (value == body->end()) continue;
        std::optional<std::string> stored;
        if (!value->is_null()) {
            auto checked = text_value(*value, field.name, 0, field.max_chars);
            if (!checked) return checked.error();
            if (!checked->empty()) stored = std::move(*checked);
        }
        changes.*field.member = std::move(stored);
    }
    for (const auto& field : list_fields) {
        auto value = body->find(field.name);
        if (value == body->end()) continue;
        if (value->is_null()) {
            changes.*field.member = std::vector<std::string>();
            continue;
        }
        auto checked = text_list_value(*value, field.name, max_list_items, max_list_item_chars);
        if (!checked) return checked.error();
        changes.*field.member = std::move(*checked);
    }
    auto profile = services.repos.profiles->update_profile(user->id, changes);
    if (!profile) return text(404, "Profile not found");
    return json(200, profile_json(services, *profile));
}

Response other_profile(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    return profile_answer(services, request.params[0]);
}

// Only projects the viewer is a member of too: a profile does not reveal private projects.
Response credits(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    if (!services.repos.profiles->find_profile(request.params[0])) return text(404, "Profile not found");
    Json list = Json::array();
    for (const auto& credit : services.repos.profiles->shared_credits(request.params[0], user->id)) {
        list.push_back(Json{{"project_id", credit.project_id},
                            {"project_name", credit.project_name},
                            {"role", credit.role},
                            {"session_count", credit.session_count},
                            {"take_count", credit.take_count}});
    }
    return json(200, list);
}

// The photo becomes the profile's once the upload lands (the storage route records it).
// The random name keeps an old photo's cached address from showing the new one.
Response photo_upload_url(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    std::array<unsigned char, photo_name_bytes> random{};
    randombytes_buf(random.data(), random.size());
    std::array<char, 2 * photo_name_bytes + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    std::string key = fmt::format("photos/{}/{}", user->id, hex.data());
    if (!services.objects.receives_uploads()) {
        // The server never sees an upload to an object store elsewhere land, so the photo is
        // the profile's from now on; the client shows the new one once its PUT is done.
        auto previous = services.repos.profiles->set_photo(user->id, key);
        if (previous && *previous != key) services.objects.remove(*previous);
    }
    return json(200, Json{{"upload_url", services.objects.upload_url(key, "image/*", db::now_ms() / 1000 + upload_url_ttl_s)},
                          {"photo_key", key}});
}

}  // namespace

void add_profile_routes(Router& router, Services& services) {
    add_route(router, services, "GET", "/profile", own_profile);
    add_route(router, services, "PATCH", "/profile", update_profile);
    add_route(router, services, "POST", "/profile/photo-upload-url", photo_upload_url);
    add_route(router, services, "GET", "/profiles/{}", other_profile);
    add_route(router, services, "GET", "/profiles/{}/credits", credits);
}

}  // namespace vorlane::server
