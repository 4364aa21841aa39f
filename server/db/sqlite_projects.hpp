/*
 * Declares a ProjectRepository that overrides only member_role, find_project and find_track, over
 * a borrowed Database that must outlive it.
 */
#pragma once

#include "server/db/projects.hpp"
#include "server/db/sqlite.hpp"

namespace vorlane::server::db {

class SqliteProjects final : public ProjectRepository {
public:
    explicit SqliteProjects(Database& database) : database_(database) {}

    std::optional<std::string> member_role(std::string_view project_id, std::string_view user_id) override;
    std::optional<Project> find_project(std::string_view id) override;
    std::optional<Track> find_track(std::string_view id) override;

private:
    Database& database_;
};

}  // namespace vorlane::server::db
