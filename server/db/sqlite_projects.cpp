/*
 * Answers three single-row lookups about projects. Each runs on its own connection without a
 * transaction and returns nothing when no row matches.
 */
#include "server/db/sqlite_projects.hpp"

namespace vorlane::server::db {

std::optional<std::string> SqliteProjects::member_role(std::string_view project_id, std::string_view user_id) {
    auto connection = database_.connection();
    auto row = connection->prepare("SELECT role FROM project_members WHERE project_id = ? AND user_id = ?");
    row.bind(project_id, user_id);
    // No row means the user has no role in that project.
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

std::optional<Project> SqliteProjects::find_project(std::string_view id) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT id, name, description, genre, key_signature, bpm, time_sig, sample_rate, owner_id, "
        "allow_collaborator_flac, created_at FROM projects WHERE id = ?");
    row.bind(id);
    if (!row.step()) return std::nullopt;
    // The indexes follow the SELECT list above. bpm is narrowed to int, and any nonzero
    // allow_collaborator_flac reads as true.
    return Project{.id = row.text(0), .name = row.text(1), .description = row.text(2), .genre = row.text(3),
                   .key_signature = row.text(4), .bpm = static_cast<int>(row.integer(5)), .time_sig = row.text(6),
                   .sample_rate = static_cast<uint32_t>(row.integer(7)), .owner_id = row.text(8),
                   .allow_collaborator_flac = row.integer(9) != 0, .created_at = row.integer(10)};
}

std::optional<Track> SqliteProjects::find_track(std::string_view id) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT id, project_id, name, position, created_at FROM tracks WHERE id = ? AND deleted_at IS NULL");
    row.bind(id);
    if (!row.step()) return std::nullopt;
    return Track{.id = row.text(0), .project_id = row.text(1), .name = row.text(2), .position = row.integer(3),
                 .created_at = row.integer(4)};
}

}  // namespace vorlane::server::db
