// Takes: registration with upload addresses, upload status, lists, download addresses, the
// vault and notes. A take's id is the recording client's own UUID, so a client that retries
// a registration gets the same take back.
#include "server/api/services.hpp"

#include "base/utf8_text.hpp"
#include "base/uuid.hpp"
#include "server/db/sqlite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vorlane::server {
namespace {

// Counted in code points by code_points, not in bytes.
constexpr size_t max_notes_chars = 2000;

// The opus key is derived on demand, not stored at registration: project p1 and take t1 give
// "takes/p1/t1.opus".
std::string opus_key_of(const db::Take& take) { return fmt::format("takes/{}/{}.opus", take.project_id, take.id); }

// An optional whole number ≥ 0: nothing when absent or null, else the number, else a 400.
std::expected<std::optional<int64_t>, Response> optional_count(const Json& body, const char* name) {
    auto found = body.find(name);
    // A float such as 1.5 or a negative number is refused; absent and null both mean no value.
    if (found == body.end() || found->is_null()) return std::nullopt;
    if (!found->is_number_integer() || found->get<int64_t>() < 0) {
        return std::unexpected(text(400, fmt::format("{} must be a whole number of at least 0", name)));
    }
    return found->get<int64_t>();
}

// What take_for_member resolves, so a handler can check the uploader and the role without more
// lookups.
struct TakeAccess {
    db::User user;
    db::Take take;
    std::string role;
};

// The signed-in member and the take they ask about; a 404 when either the take or their
// membership of its project is missing.
std::expected<TakeAccess, Response> take_for_member(Services& services, const Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return std::unexpected(user.error());
    auto take = services.repos.takes->find_take(request.params[0]);
    if (!take) return std::unexpected(text(404, "Take not found"));
    // Membership is checked against the take's own project, so a take id alone gives a non-member
    // the same 404 as a missing take.
    auto role = services.repos.projects->member_role(take->project_id, user->id);
    if (!role) return std::unexpected(text(404, "Take not found"));
    return TakeAccess{.user = std::move(*user), .take = std::move(*take), .role = std::move(*role)};
}

struct TrackAccess {
    db::User user;
    db::Project project;
    db::Track track;
};

std::expected<TrackAccess, Response> track_for_member(Services& services, const Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return std::unexpected(user.error());
    // Membership is checked before the project and track lookups, so a non-member gets
    // member_role's 404 first.
    if (auto role = member_role(services, request.params[0], *user); !role) return std::unexpected(role.error());
    auto project = services.repos.projects->find_project(request.params[0]);
    auto track = services.repos.projects->find_track(request.params[1]);
    // The track must belong to the project in the path: /projects/A/tracks/T, where T belongs to
    // project B, is answered 404.
    if (!project || !track || track->project_id != project->id) return std::unexpected(text(404, "Track not found"));
    return TrackAccess{.user = std::move(*user), .project = std::move(*project), .track = std::move(*track)};
}

// Flow: member and track check, body checks, then registration and two upload addresses. The
// take's sample rate always comes from the project, after the request's value is checked against
// it.
Response register_take(Services& services, Request& request) {
    auto access = track_for_member(services, request);
    if (!access) return access.error();
    auto body = json_object_body(request);
    if (!body) return body.error();

    auto id_member = body->find("take_id");
    if (id_member == body->end() || !id_member->is_string()) return text(400, "take_id must be a UUID");
    auto id = Uuid::parse(id_member->get<std::string>());
    if (!id) return text(400, "take_id must be a UUID");
    auto rate = body->find("sample_rate");
    if (rate == body->end() || !rate->is_number_integer()) return text(400, "sample_rate must be a whole number");
    // A take at another rate than its project's would play at the wrong speed.
    if (rate->get<int64_t>() != access->project.sample_rate) {
        return text(400, fmt::format("sample_rate must be the project's sample rate, {}", access->project.sample_rate));
    }
    auto duration = optional_count(*body, "duration_ms");
    if (!duration) return duration.error();
    auto start = optional_count(*body, "start_frame");
    if (!start) return start.error();

    // The stored id is the parsed UUID written back by to_string, and the FLAC key below is built
    // from that same text.
    std::string take_id = id->to_string();
    auto take = services.repos.takes->register_take(db::TakeRegistration{
        .id = take_id,
        .project_id = access->project.id,
        .track_id = access->track.id,
        .user_id = access->user.id,
        .sample_rate = access->project.sample_rate,
        .duration_ms = *duration,
        .start_frame = *start,
        .flac_key = fmt::format("takes/{}/{}.flac", access->project.id, take_id),
        .now = db::now_ms(),
    });
    // Registration gives nothing back when the id already belongs to another take; a retried
    // registration of the same take is not refused here.
    if (!take) return text(409, "This take id is already used by another take");
    // Both upload addresses share one expiry: now in seconds plus 3600.
    int64_t expires = db::now_ms() / 1000 + upload_url_ttl_s;
    return json(200, Json{{"take_id", take->id},
                          {"opus_upload_url", services.objects.upload_url(opus_key_of(*take), "audio/ogg", expires)},
                          {"flac_upload_url", services.objects.upload_url(take->flac_key, "audio/flac", expires)}});
}

Response update_status(Services& services, Request& request) {
    auto access = take_for_member(services, request);
    if (!access) return access.error();
    // Only the take's uploader may move its status, even if other members can see the take.
    if (access->take.user_id != access->user.id) return text(403, "Only the take's uploader can change its status");
    auto body = json_object_body(request);
    if (!body) return body.error();
    auto status_member = body->find("status");
    std::string status = status_member != body->end() && status_member->is_string() ? status_member->get<std::string>() : "";
    if (status != db::take_proxy_ready && status != db::take_ready) return text(400, "status must be proxy_ready or ready");

    // The status says what clients may download, so it follows what is really stored.
    bool proxy = status == db::take_proxy_ready;
    std::string key = proxy ? opus_key_of(access->take) : access->take.flac_key;
    // A storage error is answered with 503. Otherwise the first 4 bytes must be the format's
    // signature for the object to count as stored.
    auto head = services.objects.first_bytes(key, 4);
    if (!head) return storage_unavailable(head.error());
    bool stored = *head == (proxy ? "OggS" : "fLaC");
    bool opus_stored = stored;
    // For ready the opus file is checked as well, so the opus key is recorded only when that file
    // is really there.
    if (!proxy) {
        auto opus_head = services.objects.first_bytes(opus_key_of(access->take), 4);
        if (!opus_head) return storage_unavailable(opus_head.error());
        opus_stored = *opus_head == "OggS";
    }
    // A move is forward from registered to either status, or from proxy_ready to ready. Only a
    // forward move needs the stored object; any other request goes to advance_status without a
    // 409.
    bool forward = access->take.upload_status == db::take_registered ||
                   (access->take.upload_status == db::take_proxy_ready && status == db::take_ready);
    if (forward && !stored) return text(409, "object not uploaded");

    auto change = services.repos.takes->advance_status(
        access->take.id, status, opus_stored ? std::optional(opus_key_of(access->take)) : std::nullopt, db::now_ms());
    // An unchanged status answers 200 with the current status. A real change notifies the
    // project's listeners and answers 204.
    if (!change.changed) return json(200, Json{{"status", change.status}});
    services.events.take_status_changed(access->take.project_id, access->take.id, access->take.track_id, change.status);
    return no_content();
}

Response list_track_takes(Services& services, Request& request) {
    auto access = track_for_member(services, request);
    if (!access) return access.error();
    Json takes = Json::array();
    for (const auto& take : services.repos.takes->track_takes(access->track.id)) {
        // wav_key carries the FLAC key, and opus_key is null until a status update has recorded
        // it.
        takes.push_back(Json{{"id", take.id},
                             {"track_id", take.track_id},
                             {"wav_key", take.flac_key},
                             {"opus_key", take.opus_key ? Json(*take.opus_key) : Json(nullptr)},
                             {"duration_ms", take.duration_ms.value_or(0)},
                             {"sample_rate", take.sample_rate},
                             {"start_frame", take.start_frame},
                             {"upload_status", take.upload_status},
                             {"recorded_at", db::iso_time(take.recorded_at)}});
    }
    return json(200, takes);
}

Response take_download_url(Services& services, Request& request) {
    auto access = take_for_member(services, request);
    if (!access) return access.error();
    const std::string* format = request.query_value("format");
    // format is required and must be exactly "opus" or "flac".
    if (!format || (*format != "opus" && *format != "flac")) return text(400, "format must be opus or flac");
    std::string key = opus_key_of(access->take);
    if (*format == "flac") {
        auto project = services.repos.projects->find_project(access->take.project_id);
        // FLAC is open to the owner, or to any member when the project allows collaborators FLAC.
        // A missing project counts as not allowing it.
        if (access->role != "owner" && !(project && project->allow_collaborator_flac)) {
            return text(403, "Only the project's owner can download FLAC masters");
        }
        key = access->take.flac_key;
    }
    auto size = services.objects.size_of(key);
    if (!size) return storage_unavailable(size.error());
    // A storage failure gives 503, and a size that tests false gives 404, so a download address is
    // handed out only for a file the store reports.
    if (!*size) return text(404, "That file of the take is not uploaded");
    return json(200, Json{{"download_url", download_url(services, key)}, {"expires_in_secs", download_url_ttl_s}});
}

// Lists a project's takes for its members. A limit of nothing asks the repository for every take.
Response vault(Services& services, Request& request, std::optional<int> limit) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    if (auto role = member_role(services, request.params[0], *user); !role) return role.error();
    Json takes = Json::array();
    // has_flac is true only for takes whose status is ready.
    for (const auto& entry : services.repos.takes->vault(request.params[0], limit)) {
        const auto& take = entry.take;
        takes.push_back(Json{{"id", take.id},
                             {"track_id", take.track_id},
                             {"track_name", entry.track_name},
                             {"session_id", take.session_id ? Json(*take.session_id) : Json(nullptr)},
                             {"recorded_at", db::iso_time(take.recorded_at)},
                             {"duration_ms", take.duration_ms.value_or(0)},
                             {"sample_rate", take.sample_rate},
                             {"start_frame", take.start_frame},
                             {"comp_pass", take.comp_pass},
                             {"has_flac", take.upload_status == db::take_ready},
                             {"notes", take.notes},
                             {"user_id", take.user_id ? Json(*take.user_id) : Json(nullptr)},
                             {"user_name", entry.user_name ? Json(*entry.user_name) : Json(nullptr)}});
    }
    return json(200, takes);
}

Response recent_vault(Services& services, Request& request) {
    int limit = 5;
    // Defaults to 5. from_chars must consume the whole text, so "10x", "0" and "101" are each
    // refused with 400.
    if (const std::string* text_limit = request.query_value("limit")) {
        auto [end, error] = std::from_chars(text_limit->data(), text_limit->data() + text_limit->size(), limit);
        if (error != std::errc() || end != text_limit->data() + text_limit->size() || limit < 1 || limit > 100) {
            return text(400, "limit must be a whole number from 1 to 100");
        }
    }
    return vault(services, request, limit);
}

// Counts every byte that is not a continuation byte (10xxxxxx): "é", the two bytes C3 A9, counts
// as 1. The text must already be valid UTF-8 for this count to mean characters.
size_t code_points(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

Response set_notes(Services& services, Request& request) {
    auto access = take_for_member(services, request);
    if (!access) return access.error();
    auto body = json_object_body(request);
    if (!body) return body.error();
    auto notes = body->find("notes");
    if (notes == body->end() || !notes->is_string()) return text(400, "notes must be text");
    const auto& value = notes->get_ref<const std::string&>();
    // The validity check runs first, so code_points only sees valid UTF-8.
    if (!is_valid_utf8(value) || code_points(value) > max_notes_chars) {
        return text(400, fmt::format("Notes must be at most {} characters", max_notes_chars));
    }
    // Any member of the take's project may set its notes, not only its uploader.
    services.repos.takes->set_notes(access->take.id, value, db::now_ms());
    return no_content();
}

}  // namespace

void add_take_routes(Router& router, Services& services) {
    add_route(router, services, "POST", "/projects/{}/tracks/{}/takes", register_take);
    add_route(router, services, "GET", "/projects/{}/tracks/{}/takes", list_track_takes);
    add_route(router, services, "PATCH", "/takes/{}/status", update_status);
    add_route(router, services, "PATCH", "/takes/{}/notes", set_notes);
    add_route(router, services, "GET", "/takes/{}/download-url", take_download_url);
    // The lambda captures nothing, so it converts to the plain ServiceHandler function pointer.
    add_route(router, services, "GET", "/projects/{}/vault",
              [](Services& s, Request& r) { return vault(s, r, std::nullopt); });
    add_route(router, services, "GET", "/projects/{}/vault/recent", recent_vault);
}

}  // namespace vorlane::server
