/*
 * Stores projects, their members, invites, tracks, the activity log and one shared JSON document
 * per project. Each call takes its own connection from the `Database`. Writes that touch several
 * tables run in one `Transaction`, and an early return skips its commit. Helpers that take a
 * `Connection&` let a method read its own writes or log activity inside the transaction it already
 * holds. Tracks are soft-deleted through `deleted_at`, and every track query filters those out.
 */
#include "server/db/sql_projects.hpp"

#include "base/uuid.hpp"

#include <nlohmann/json.hpp>

namespace vorlane::server::db {
namespace {

// The columns `read_project` reads, in its order.
#define PROJECT_COLUMNS                                                                                      \
    "projects.id, projects.name, projects.description, projects.genre, projects.key_signature, projects.bpm, " \
    "projects.time_sig, projects.sample_rate, projects.owner_id, projects.allow_collaborator_flac, "            \
    "projects.created_at"

// Index 0 to 10 follow `PROJECT_COLUMNS`, so a change to one must be made to both. Any nonzero
// value in column 9 reads as true.
Project read_project(const Statement& row) {
    return Project{.id = row.text(0), .name = row.text(1), .description = row.text(2), .genre = row.text(3),
                   .key_signature = row.text(4), .bpm = static_cast<int>(row.integer(5)), .time_sig = row.text(6),
                   .sample_rate = static_cast<uint32_t>(row.integer(7)), .owner_id = row.text(8),
                   .allow_collaborator_flac = row.integer(9) != 0, .created_at = row.integer(10)};
}

// Expects id, project_id, name, position and created_at in that order, as `find_track` and
// `tracks` select them.
Track read_track(const Statement& row) {
    return Track{.id = row.text(0), .project_id = row.text(1), .name = row.text(2), .position = row.integer(3),
                 .created_at = row.integer(4)};
}

std::optional<Project> find_project_on(Connection& connection, std::string_view id) {
    auto row = connection.prepare("SELECT " PROJECT_COLUMNS " FROM projects WHERE id = ?");
    row.bind(id);
    if (!row.step()) return std::nullopt;
    return read_project(row);
}

// Inserts one activity entry and builds the returned item from the inputs, plus the id the
// database generated and the author's display name and accent color. If the user id matches no
// user, both names stay unset.
ActivityItem insert_activity(Connection& connection, std::string_view project_id, std::string_view user_id,
                             std::string_view event_type, std::string_view payload, int64_t now) {
    auto inserted = connection.prepare(
        "INSERT INTO activity (project_id, user_id, event_type, payload, created_at) VALUES (?, ?, ?, ?, ?) RETURNING id");
    inserted.bind(project_id, user_id, event_type, payload, now);
    inserted.step();
    int64_t id = inserted.integer(0);
    inserted.run();
    auto row = connection.prepare(
        "SELECT users.display_name, profiles.accent_color FROM users "
        "LEFT JOIN profiles ON profiles.user_id = users.id WHERE users.id = ?");
    row.bind(user_id);
    bool known = row.step();
    return ActivityItem{.id = id,
                        .event_type = std::string(event_type),
                        .payload = std::string(payload),
                        .created_at = now,
                        .user_id = std::string(user_id),
                        .user_name = known ? row.optional_text(0) : std::nullopt,
                        .user_accent_color = known ? row.optional_text(1) : std::nullopt};
}

}  // namespace

// Returns nullopt when the user is not a member of the project, otherwise the stored role, such as
// 'owner' or 'collaborator'.
std::optional<std::string> SqlProjects::member_role(std::string_view project_id, std::string_view user_id) {
    auto connection = database_.connection();
    auto row = connection->prepare("SELECT role FROM project_members WHERE project_id = ? AND user_id = ?");
    row.bind(project_id, user_id);
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

std::optional<Project> SqlProjects::find_project(std::string_view id) {
    auto connection = database_.connection();
    return find_project_on(*connection, id);
}

// A soft-deleted track is treated as missing.
std::optional<Track> SqlProjects::find_track(std::string_view id) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT id, project_id, name, position, created_at FROM tracks WHERE id = ? AND deleted_at IS NULL");
    row.bind(id);
    if (!row.step()) return std::nullopt;
    return read_track(row);
}

// Includes every project the user is a member of in any role, newest first, with the id breaking
// ties.
std::vector<Project> SqlProjects::projects_of(std::string_view user_id) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT " PROJECT_COLUMNS " FROM projects JOIN project_members ON project_members.project_id = projects.id "
        "WHERE project_members.user_id = ? ORDER BY projects.created_at DESC, projects.id");
    row.bind(user_id);
    std::vector<Project> projects;
    while (row.step()) projects.push_back(read_project(row));
    return projects;
}

// The owner is also added as a member with role 'owner' and `joined_at` equal to the project's
// creation time. Both rows commit together, so a project always has its owner among its members.
void SqlProjects::create_project(const Project& project) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    connection
        ->prepare("INSERT INTO projects (id, name, description, genre, key_signature, bpm, time_sig, sample_rate, "
                  "owner_id, allow_collaborator_flac, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(project.id, project.name, project.description, project.genre, project.key_signature, project.bpm,
              project.time_sig, project.sample_rate, project.owner_id, project.allow_collaborator_flac,
              project.created_at)
        .run();
    connection->prepare("INSERT INTO project_members (project_id, user_id, role, joined_at) VALUES (?, ?, 'owner', ?)")
        .bind(project.id, project.owner_id, project.created_at)
        .run();
    transaction.commit();
}

// Sample rate and owner can't change here. The project is re-read inside the transaction, so the
// result shows what was stored, or nullopt when the id matches no project.
std::optional<Project> SqlProjects::update_project(std::string_view id, const ProjectChanges& changes) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    // A NULL parameter keeps the column: every field here is NOT NULL, so NULL never means "clear".
    connection
        ->prepare("UPDATE projects SET name = COALESCE(?, name), description = COALESCE(?, description), "
                  "genre = COALESCE(?, genre), key_signature = COALESCE(?, key_signature), bpm = COALESCE(?, bpm), "
                  "time_sig = COALESCE(?, time_sig), "
                  "allow_collaborator_flac = COALESCE(?, allow_collaborator_flac) WHERE id = ?")
        .bind(changes.name, changes.description, changes.genre, changes.key_signature, changes.bpm,
              changes.time_sig, changes.allow_collaborator_flac, id)
        .run();
    auto project = find_project_on(*connection, id);
    transaction.commit();
    return project;
}

// The owner comes first, because `role <> 'owner'` is false for it and false sorts before true.
// The rest follow by join time, with the user id breaking ties.
std::vector<Member> SqlProjects::members(std::string_view project_id) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT users.id, users.display_name, project_members.role, profiles.photo_key, profiles.accent_color, "
        "profiles.primary_instrument FROM project_members "
        "JOIN users ON users.id = project_members.user_id "
        "LEFT JOIN profiles ON profiles.user_id = users.id "
        "WHERE project_members.project_id = ? "
        "ORDER BY project_members.role <> 'owner', project_members.joined_at, users.id");
    row.bind(project_id);
    std::vector<Member> members;
    while (row.step()) {
        members.push_back(Member{.user_id = row.text(0), .display_name = row.text(1), .role = row.text(2),
                                 .photo_key = row.optional_text(3), .accent_color = row.optional_text(4),
                                 .primary_instrument = row.optional_text(5)});
    }
    return members;
}

// Returns false without logging anything when the user was not a member. Otherwise the user's
// invites for this project are also deleted, and a 'member_removed' entry is logged under the
// removed user, with a payload such as {"removed_by":"u1"}.
bool SqlProjects::remove_member(std::string_view project_id, std::string_view user_id,
                                   std::string_view removed_by, int64_t now) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    connection->prepare("DELETE FROM project_members WHERE project_id = ? AND user_id = ?").bind(project_id, user_id).run();
    if (connection->changes() == 0) return false;
    connection->prepare("DELETE FROM invites WHERE project_id = ? AND created_by = ?").bind(project_id, user_id).run();
    insert_activity(*connection, project_id, user_id, "member_removed",
                    nlohmann::json{{"removed_by", removed_by}}.dump(), now);
    transaction.commit();
    return true;
}

// Each invite row gets a fresh random UUID as its id. A unique violation returns false instead of
// throwing, while other errors propagate.
bool SqlProjects::create_invite(const Invite& invite) {
    auto connection = database_.connection();
    try {
        connection
            ->prepare("INSERT INTO invites (id, project_id, short_code, token, created_by, created_at, expires_at) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(Uuid::new_v4().to_string(), invite.project_id, invite.short_code, invite.token, invite.created_by,
                  invite.created_at, invite.expires_at)
            .run();
    } catch (const DatabaseError& e) {
        if (e.is_unique_violation()) return false;
        throw;
    }
    return true;
}

// One value is matched against both the short code and the token. Expiry is not checked here:
// `expires_at` is returned for the caller to compare.
std::optional<InviteDetails> SqlProjects::find_invite(std::string_view code_or_token) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT invites.project_id, projects.name, users.display_name, invites.expires_at FROM invites "
        "JOIN projects ON projects.id = invites.project_id JOIN users ON users.id = invites.created_by "
        "WHERE invites.short_code = ? OR invites.token = ?");
    row.bind(code_or_token, code_or_token);
    if (!row.step()) return std::nullopt;
    return InviteDetails{.project_id = row.text(0), .project_name = row.text(1), .invited_by = row.text(2),
                         .expires_at = row.integer(3)};
}

// An existing membership hits ON CONFLICT, so `changes()` is 0. That returns false, leaves the
// role as it was and logs no 'member_joined' entry.
bool SqlProjects::join_project(std::string_view project_id, std::string_view user_id, int64_t now) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    connection
        ->prepare("INSERT INTO project_members (project_id, user_id, role, joined_at) VALUES (?, ?, 'collaborator', ?) "
                  "ON CONFLICT (project_id, user_id) DO NOTHING")
        .bind(project_id, user_id, now)
        .run();
    if (connection->changes() == 0) return false;
    insert_activity(*connection, project_id, user_id, "member_joined", "{}", now);
    transaction.commit();
    return true;
}

ActivityItem SqlProjects::add_activity(std::string_view project_id, std::string_view user_id,
                                          std::string_view event_type, std::string_view payload, int64_t now) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    auto item = insert_activity(*connection, project_id, user_id, event_type, payload, now);
    transaction.commit();
    return item;
}

// Returns the newest `limit` entries, highest id first. The LEFT JOINs keep entries whose user no
// longer exists, with their name and color unset.
std::vector<ActivityItem> SqlProjects::activity(std::string_view project_id, int limit) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT activity.id, activity.event_type, activity.payload, activity.created_at, activity.user_id, "
        "users.display_name, profiles.accent_color FROM activity "
        "LEFT JOIN users ON users.id = activity.user_id LEFT JOIN profiles ON profiles.user_id = activity.user_id "
        "WHERE activity.project_id = ? ORDER BY activity.id DESC LIMIT ?");
    row.bind(project_id, limit);
    std::vector<ActivityItem> items;
    while (row.step()) {
        items.push_back(ActivityItem{.id = row.integer(0), .event_type = row.text(1), .payload = row.text(2),
                                     .created_at = row.integer(3), .user_id = row.optional_text(4),
                                     .user_name = row.optional_text(5), .user_accent_color = row.optional_text(6)});
    }
    return items;
}

std::vector<Track> SqlProjects::tracks(std::string_view project_id) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT id, project_id, name, position, created_at FROM tracks "
        "WHERE project_id = ? AND deleted_at IS NULL ORDER BY position");
    row.bind(project_id);
    std::vector<Track> tracks;
    while (row.step()) tracks.push_back(read_track(row));
    return tracks;
}

// The new track goes one past the highest position in the project, counting soft-deleted tracks.
// With positions 1, 2 and 3 where 3 is deleted, the new track gets 4. An empty project gives
// COALESCE 0, so its first track gets 1.
Track SqlProjects::add_track(std::string_view project_id, std::string_view id, std::string_view name, int64_t now) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    auto last = connection->prepare("SELECT COALESCE(MAX(position), 0) FROM tracks WHERE project_id = ?");
    last.bind(project_id);
    last.step();
    Track track{.id = std::string(id), .project_id = std::string(project_id), .name = std::string(name),
                .position = last.integer(0) + 1, .created_at = now};
    connection->prepare("INSERT INTO tracks (id, project_id, name, position, created_at) VALUES (?, ?, ?, ?, ?)")
        .bind(track.id, track.project_id, track.name, track.position, track.created_at)
        .run();
    transaction.commit();
    return track;
}

// Returns false when no live track has this id, including one already soft-deleted.
bool SqlProjects::rename_track(std::string_view id, std::string_view name) {
    auto connection = database_.connection();
    connection->prepare("UPDATE tracks SET name = ? WHERE id = ? AND deleted_at IS NULL").bind(name, id).run();
    return connection->changes() > 0;
}

// The track is only stamped with `deleted_at`, not removed. A second call finds no live row and
// returns false.
bool SqlProjects::delete_track(std::string_view id, int64_t now) {
    auto connection = database_.connection();
    connection->prepare("UPDATE tracks SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL").bind(now, id).run();
    return connection->changes() > 0;
}

std::optional<std::string> SqlProjects::shared_state(std::string_view project_id) {
    auto connection = database_.connection();
    auto row = connection->prepare("SELECT json FROM shared_state WHERE project_id = ?");
    row.bind(project_id);
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

// Inserts the project's document or overwrites the one already there, along with who wrote it and
// when. A project holds at most one such row.
void SqlProjects::set_shared_state(std::string_view project_id, std::string_view json, std::string_view user_id,
                                      int64_t now) {
    auto connection = database_.connection();
    connection
        ->prepare("INSERT INTO shared_state (project_id, json, updated_at, updated_by) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (project_id) DO UPDATE SET json = excluded.json, updated_at = excluded.updated_at, "
                  "updated_by = excluded.updated_by")
        .bind(project_id, json, now, user_id)
        .run();
}

}  // namespace vorlane::server::db
