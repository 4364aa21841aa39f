// Projects, their members, the activity feed and project messages. Anyone outside a project
// gets the same 404 as for a project that does not exist.
#include "server/api/fields.hpp"
#include "server/api/services.hpp"
#include "server/db/sqlite.hpp"

#include "base/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace vorlane::server {
namespace {

// The only sample rates create_project accepts; update_project refuses any value other than the
// project's current one.
constexpr std::array<int64_t, 4> sample_rates = {44100, 48000, 88200, 96000};
// The activity feed returns 30 items unless "limit" asks for between 1 and 100.
constexpr int default_activity_limit = 30;
constexpr int max_activity_limit = 100;

Json project_json(const db::Project& project) {
    return Json{{"id", project.id},
                {"name", project.name},
                {"description", project.description},
                {"genre", project.genre},
                {"key_signature", project.key_signature},
                {"bpm", project.bpm},
                {"time_sig", project.time_sig},
                {"sample_rate", project.sample_rate},
                {"owner_id", project.owner_id},
                {"allow_collaborator_flac", project.allow_collaborator_flac},
                {"created_at", db::iso_time(project.created_at)}};
}

Json activity_json(const db::ActivityItem& item) {
    // Parsing with exceptions turned off yields a discarded value for malformed stored text, and
    // anything that is not an object becomes {}, so clients always receive an object payload.
    Json payload = Json::parse(item.payload, nullptr, false);
    if (!payload.is_object()) payload = Json::object();
    return Json{{"id", item.id},
                {"event_type", item.event_type},
                {"payload", std::move(payload)},
                {"created_at", db::iso_time(item.created_at)},
                {"user_id", nullable(item.user_id)},
                {"user_name", nullable(item.user_name)},
                {"user_accent_color", nullable(item.user_accent_color)}};
}

// "n/d" with n from 1 to 32 and d a power of two up to 32, written without leading zeros.
std::expected<std::string, Response> time_signature(const Json& value) {
    // The refusal is built once and returned for every kind of malformed input.
    auto refused = std::unexpected(
        text(400, "time_sig must be \"n/d\" with n from 1 to 32 and d one of 1, 2, 4, 8, 16, 32"));
    if (!value.is_string()) return refused;
    const auto& sig = value.get_ref<const std::string&>();
    auto slash = sig.find('/');
    if (slash == std::string::npos) return refused;
    // Taking at most three digits and nothing else means from_chars cannot overflow an int. It
    // also refuses signs and spaces, so "+4/4" and " 4/4" fail, while leading zeros such as "004"
    // pass.
    auto number = [](std::string_view digits, int& out) {
        return !digits.empty() && digits.size() <= 3 &&
               std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               std::from_chars(digits.data(), digits.data() + digits.size(), out).ec == std::errc();
    };
    int beats = 0;
    int unit = 0;
    if (!number(std::string_view(sig).substr(0, slash), beats) || !number(std::string_view(sig).substr(slash + 1), unit)) {
        return refused;
    }
    // A power of two has exactly one bit set, so unit & (unit - 1) is zero: 8 & 7 = 0 is accepted,
    // while 6 & 5 = 4 is refused.
    bool unit_ok = unit >= 1 && unit <= 32 && (unit & (unit - 1)) == 0;
    if (beats < 1 || beats > 32 || !unit_ok) return refused;
    // Writing the numbers back drops leading zeros, so "04/08" is stored as "4/8".
    return fmt::format("{}/{}", beats, unit);
}

// The member pointer lets one loop in project_fields fill whichever ProjectChanges field each
// entry names.
struct TextField {
    const char* name;
    size_t max_chars;
    std::optional<std::string> db::ProjectChanges::*member;
};
// The owner's descriptive fields, which may be empty (null empties them too).
constexpr std::array<TextField, 3> descriptive_fields = {{
    {"description", 2000, &db::ProjectChanges::description},
    {"genre", 100, &db::ProjectChanges::genre},
    {"key_signature", 32, &db::ProjectChanges::key_signature},
}};

// The project fields present in `body`, each checked; the first that breaks its rule answers.
std::expected<db::ProjectChanges, Response> project_fields(const Json& body) {
    // Only members present in the body are set. Absent ones stay nullopt, so update_project leaves
    // them unchanged and create_project fills in its defaults.
    db::ProjectChanges changes;
    if (auto name = body.find("name"); name != body.end()) {
        auto checked = text_value(*name, "name", 1, 200);
        if (!checked) return std::unexpected(checked.error());
        changes.name = std::move(*checked);
    }
    for (const auto& field : descriptive_fields) {
        auto value = body.find(field.name);
        if (value == body.end()) continue;
        // Null becomes an empty string rather than nullopt, so it empties the field instead of
        // keeping it; the minimum of 0 lets "" through as well.
        auto checked = value->is_null() ? std::string() : text_value(*value, field.name, 0, field.max_chars);
        if (!checked) return std::unexpected(checked.error());
        changes.*field.member = std::move(*checked);
    }
    if (auto bpm = body.find("bpm"); bpm != body.end()) {
        // The range 20 to 999 makes the later narrowing to int lossless.
        auto checked = integer_value(*bpm, "bpm", 20, 999);
        if (!checked) return std::unexpected(checked.error());
        changes.bpm = static_cast<int>(*checked);
    }
    if (auto sig = body.find("time_sig"); sig != body.end()) {
        auto checked = time_signature(*sig);
        if (!checked) return std::unexpected(checked.error());
        changes.time_sig = std::move(*checked);
    }
    if (auto flac = body.find("allow_collaborator_flac"); flac != body.end()) {
        // Only JSON true or false is accepted; 0, 1 and "true" are refused.
        if (!flac->is_boolean()) return std::unexpected(text(400, "allow_collaborator_flac must be true or false"));
        changes.allow_collaborator_flac = flac->get<bool>();
    }
    return changes;
}

Response list_projects(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    Json list = Json::array();
    for (const auto& project : services.repos.projects->projects_of(user->id)) list.push_back(project_json(project));
    return json(200, list);
}

// The checks run in order: unknown members, then required members, then the sample rate, then the
// remaining fields. The first failure is the answer.
Response create_project(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto body = json_object_body(request);
    if (!body) return body.error();
    if (auto unknown = unknown_member(*body, {"name", "sample_rate", "bpm", "time_sig", "description", "genre",
                                              "key_signature", "allow_collaborator_flac"})) {
        return text(400, fmt::format("Unknown field: {}", *unknown));
    }
    // Presence is checked here and the values in project_fields. A present name, bpm or time_sig
    // either passes or fails the request, so dereferencing them below is sound.
    for (const char* required : {"name", "sample_rate", "bpm", "time_sig"}) {
        if (!body->contains(required)) return text(400, fmt::format("{} is required", required));
    }
    const Json& rate = (*body)["sample_rate"];
    // The sample rate is checked here because project_fields does not read it.
    if (!rate.is_number_integer() ||
        std::find(sample_rates.begin(), sample_rates.end(), rate.get<int64_t>()) == sample_rates.end()) {
        return text(400, "sample_rate must be one of 44100, 48000, 88200, 96000");
    }
    auto fields = project_fields(*body);
    if (!fields) return fields.error();

    // Optional descriptive fields default to empty text, and collaborator FLAC defaults to false.
    db::Project project{.id = Uuid::new_v4().to_string(),
                        .name = *fields->name,
                        .description = fields->description.value_or(""),
                        .genre = fields->genre.value_or(""),
                        .key_signature = fields->key_signature.value_or(""),
                        .bpm = *fields->bpm,
                        .time_sig = *fields->time_sig,
                        .sample_rate = static_cast<uint32_t>(rate.get<int64_t>()),
                        .owner_id = user->id,
                        .allow_collaborator_flac = fields->allow_collaborator_flac.value_or(false),
                        .created_at = db::now_ms()};
    services.repos.projects->create_project(project);
    return json(201, project_json(project));
}

Response get_project(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    // Membership is checked before the lookup, so an outsider gets the same answer as for a
    // missing project.
    auto role = member_role(services, request.params[0], *user);
    if (!role) return role.error();
    auto project = services.repos.projects->find_project(request.params[0]);
    if (!project) return text(404, "Project not found");
    return json(200, project_json(*project));
}

// Members may change the tempo and the metre, which the session's transport edits; the rest
// describes the project and is its owner's. The sample rate never changes: recorded audio is
// never converted. Nothing changes unless every field passes.
Response update_project(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    const std::string& id = request.params[0];
    auto role = member_role(services, id, *user);
    if (!role) return role.error();
    auto body = json_object_body(request);
    if (!body) return body.error();
    if (auto unknown = unknown_member(*body, {"name", "description", "genre", "key_signature", "allow_collaborator_flac",
                                              "bpm", "time_sig", "sample_rate"})) {
        return text(400, fmt::format("Unknown field: {}", *unknown));
    }
    // The current project is loaded to compare sample rates. Sending back the unchanged rate is
    // allowed, so a client can send the whole project object.
    auto current = services.repos.projects->find_project(id);
    if (!current) return text(404, "Project not found");
    if (auto rate = body->find("sample_rate"); rate != body->end()) {
        if (!rate->is_number_integer() || rate->get<int64_t>() != current->sample_rate) {
            return text(400, "The sample rate of a project cannot change");
        }
    }
    // A non-owner is refused with 403, naming the first owner-only member found in this list
    // order. This happens before any values are checked.
    if (*role != "owner") {
        for (const char* field : {"name", "description", "genre", "key_signature", "allow_collaborator_flac"}) {
            if (body->contains(field)) return text(403, fmt::format("Only the project owner can change {}", field));
        }
    }
    // Every present field is checked before the single update_project call, so a bad field leaves
    // the project untouched.
    auto changes = project_fields(*body);
    if (!changes) return changes.error();
    auto project = services.repos.projects->update_project(id, *changes);
    if (!project) return text(404, "Project not found");
    return json(200, project_json(*project));
}

Response list_members(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto role = member_role(services, request.params[0], *user);
    if (!role) return role.error();
    Json list = Json::array();
    for (const auto& member : services.repos.projects->members(request.params[0])) {
        // photo_url is a download address built from the stored key, or null when there is no
        // photo.
        list.push_back(Json{{"user_id", member.user_id},
                            {"display_name", member.display_name},
                            {"role", member.role},
                            {"photo_url", member.photo_key ? Json(download_url(services, *member.photo_key)) : Json(nullptr)},
                            {"accent_color", nullable(member.accent_color)},
                            {"primary_instrument", nullable(member.primary_instrument)}});
    }
    return json(200, list);
}

Response remove_member(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    const std::string& project_id = request.params[0];
    const std::string& removed = request.params[1];
    auto role = member_role(services, project_id, *user);
    if (!role) return role.error();
    // Only the owner may remove members, and not themselves, so a project always keeps its owner.
    if (*role != "owner") return text(403, "Only the project owner can remove members");
    if (removed == user->id) return text(400, "The owner cannot be removed from the project");
    // A false result, such as for someone who is not a member, is answered with 404.
    if (!services.repos.projects->remove_member(project_id, removed, user->id, db::now_ms())) {
        return text(404, "Member not found");
    }
    // The notice goes out only after the repository call has succeeded, so connected clients hear
    // of the removal once it is stored.
    services.events.member_removed(project_id, removed);
    return no_content();
}

Response list_activity(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto role = member_role(services, request.params[0], *user);
    if (!role) return role.error();
    int limit = default_activity_limit;
    // The whole value must parse: "10x" leaves ptr short of end, "" sets ec, and "0" or "101" fail
    // the range, so all of these get the 400.
    if (const std::string* text_limit = request.query_value("limit")) {
        auto end = text_limit->data() + text_limit->size();
        auto parsed = std::from_chars(text_limit->data(), end, limit);
        if (parsed.ec != std::errc() || parsed.ptr != end || limit < 1 || limit > max_activity_limit) {
            return text(400, fmt::format("limit must be a whole number from 1 to {}", max_activity_limit));
        }
    }
    Json list = Json::array();
    for (const auto& item : services.repos.projects->activity(request.params[0], limit)) {
        list.push_back(activity_json(item));
    }
    return json(200, list);
}

Response post_message(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto role = member_role(services, request.params[0], *user);
    if (!role) return role.error();
    auto body = json_object_body(request);
    if (!body) return body.error();
    // A missing "text" becomes JSON null, which text_value refuses with its usual 1-to-2000
    // message.
    auto message = text_value(body->value("text", Json()), "text", 1, 2000);
    if (!message) return message.error();
    // The message is stored as the JSON text {"text": ...}, which activity_json parses back into
    // the payload object.
    auto item = services.repos.projects->add_activity(request.params[0], user->id, "message",
                                                      Json{{"text", *message}}.dump(), db::now_ms());
    return json(201, activity_json(item));
}

}  // namespace

void add_project_routes(Router& router, Services& services) {
    add_route(router, services, "GET", "/projects", list_projects);
    add_route(router, services, "POST", "/projects", create_project);
    add_route(router, services, "GET", "/projects/{}", get_project);
    add_route(router, services, "PATCH", "/projects/{}", update_project);
    add_route(router, services, "GET", "/projects/{}/members", list_members);
    // The first {} is the project and the second is the user to remove, matching params[0] and
    // params[1] in remove_member.
    add_route(router, services, "DELETE", "/projects/{}/members/{}", remove_member);
    add_route(router, services, "GET", "/projects/{}/activity", list_activity);
    add_route(router, services, "POST", "/projects/{}/messages", post_message);
}

}  // namespace vorlane::server
