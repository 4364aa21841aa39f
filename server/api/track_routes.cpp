// A project's tracks and its shared mixer state. Track ids are UUIDs because the engine
// parses them; every committed track change is announced to the project's live session so
// its members reload the list.
#include "server/api/fields.hpp"
#include "server/api/services.hpp"
#include "server/db/sqlite.hpp"

#include "base/uuid.hpp"

namespace vorlane::server {
namespace {

// Upper bound handed to text_value, with a lower bound of 1, by both add_track and rename_track,
// so a name that is missing, empty or over this bound is refused before anything is written.
constexpr size_t max_track_name_chars = 200;
// 64 * 1024 = 65536 bytes, used only as the body_limit of the PUT shared-state route.
constexpr uint64_t max_shared_state_bytes = 64 * 1024;

// Only the id and the name go out; the track's project id stays on the server.
Json track_json(const db::Track& track) { return Json{{"id", track.id}, {"name", track.name}}; }

// The track of the path, for a member of its project; the same 404 for anyone else.
std::expected<std::pair<db::Track, std::string>, Response> member_track(Services& services, const db::User& user,
                                                                        const std::string& id) {
    auto track = services.repos.projects->find_track(id);
    if (!track) return std::unexpected(text(404, "Track not found"));
    // The role is looked up for the track's own project, because the /tracks/{} paths carry only
    // the track id. The role string is returned as the pair's second half for delete_track's owner
    // check.
    auto role = services.repos.projects->member_role(track->project_id, user.id);
    if (!role) return std::unexpected(text(404, "Track not found"));
    return std::pair{std::move(*track), std::move(*role)};
}

// Membership is checked before listing, so a project without tracks answers 200 with [] for a
// member and the member_role error for anyone else.
Response list_tracks(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto role = member_role(services, request.params[0], *user);
    if (!role) return role.error();
    Json list = Json::array();
    for (const auto& track : services.repos.projects->tracks(request.params[0])) list.push_back(track_json(track));
    return json(200, list);
}

// Sign-in, membership, body and name are all checked before the insert, so a failed request writes
// nothing and announces nothing. The id is a fresh v4 UUID in string form.
Response add_track(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    const std::string& project_id = request.params[0];
    auto role = member_role(services, project_id, *user);
    if (!role) return role.error();
    auto body = json_object_body(request);
    if (!body) return body.error();
    auto name = text_value(body->value("name", Json()), "name", 1, max_track_name_chars);
    if (!name) return name.error();
    auto track = services.repos.projects->add_track(project_id, Uuid::new_v4().to_string(), *name, db::now_ms());
    // Announced only after add_track has returned, so members who reload the list already see the
    // new track.
    services.events.tracks_changed(project_id);
    return json(201, track_json(track));
}

Response rename_track(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto found = member_track(services, *user, request.params[0]);
    if (!found) return found.error();
    auto body = json_object_body(request);
    if (!body) return body.error();
    auto name = text_value(body->value("name", Json()), "name", 1, max_track_name_chars);
    if (!name) return name.error();
    // A false result, such as when the track is gone after member_track found it, answers 404 and
    // announces nothing.
    if (!services.repos.projects->rename_track(found->first.id, *name)) return text(404, "Track not found");
    services.events.tracks_changed(found->first.project_id);
    // The answer is built from the track already fetched, with the new name patched in, rather
    // than read again.
    found->first.name = *name;
    return json(200, track_json(found->first));
}

Response delete_track(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto found = member_track(services, *user, request.params[0]);
    if (!found) return found.error();
    // Any role other than exactly "owner" is refused. Non-members were already turned away with
    // 404, so only members ever see this 403.
    if (found->second != "owner") return text(403, "Only the project owner can delete tracks");
    if (!services.repos.projects->delete_track(found->first.id, db::now_ms())) return text(404, "Track not found");
    services.events.tracks_changed(found->first.project_id);
    return no_content();
}

Response get_shared_state(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto role = member_role(services, request.params[0], *user);
    if (!role) return role.error();
    // When nothing has been stored, the 200 body stays the empty object {}. Otherwise the stored
    // text replaces it as it is, without being parsed again.
    auto stored = services.repos.projects->shared_state(request.params[0]);
    Response response = json(200, Json::object());
    if (stored) response.body = std::move(*stored);
    return response;
}

// The interface's mixer state is opaque here: any JSON object; the last writer wins. The
// route's body limit keeps it to 64 KiB.
Response put_shared_state(Services& services, Request& request) {
    auto user = signed_in_user(services, request);
    if (!user) return user.error();
    auto role = member_role(services, request.params[0], *user);
    if (!role) return role.error();
    auto body = json_object_body(request);
    if (!body) return body.error();
    // dump() serialises the parsed object again, so the stored text is the parser's re-encoding
    // and not the client's exact bytes. The writer's id and the time are stored with it. No live
    // event is sent, unlike track changes.
    services.repos.projects->set_shared_state(request.params[0], body->dump(), user->id, db::now_ms());
    return no_content();
}

}  // namespace

// Five routes go through add_route. The PUT route is added directly so that it can carry its own
// body_limit.
void add_track_routes(Router& router, Services& services) {
    add_route(router, services, "GET", "/projects/{}/tracks", list_tracks);
    add_route(router, services, "POST", "/projects/{}/tracks", add_track);
    add_route(router, services, "PATCH", "/tracks/{}", rename_track);
    add_route(router, services, "DELETE", "/tracks/{}", delete_track);
    add_route(router, services, "GET", "/projects/{}/shared-state", get_shared_state);
    // Larger bodies are refused before they are read.
    router.add({.method = "PUT", .pattern = "/projects/{}/shared-state",
                .handler = [&services](Request& request) { return put_shared_state(services, request); },
                .body_limit = max_shared_state_bytes});
}

}  // namespace vorlane::server
