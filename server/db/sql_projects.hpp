/*
 * Declares the project repository that runs on the generic Database interface. It overrides
 * ProjectRepository for member roles, project and track lookups, the projects of a user, project
 * creation and updates, members, invites and joining, activity, tracks, and a project's shared
 * state.
 */
#pragma once

#include "server/db/projects.hpp"
#include "server/db/database.hpp"

namespace vorlane::server::db {

// Its only state is the borrowed Database, so any number of these objects can share one database.
class SqlProjects final : public ProjectRepository {
public:
    explicit SqlProjects(Database& database) : database_(database) {}

    std::optional<std::string> member_role(std::string_view project_id, std::string_view user_id) override;
    std::optional<Project> find_project(std::string_view id) override;
    std::optional<Track> find_track(std::string_view id) override;

    std::vector<Project> projects_of(std::string_view user_id) override;
    void create_project(const Project& project) override;
    std::optional<Project> update_project(std::string_view id, const ProjectChanges& changes) override;

    std::vector<Member> members(std::string_view project_id) override;
    bool remove_member(std::string_view project_id, std::string_view user_id, std::string_view removed_by,
                       int64_t now) override;

    bool create_invite(const Invite& invite) override;
    std::optional<InviteDetails> find_invite(std::string_view code_or_token) override;
    bool join_project(std::string_view project_id, std::string_view user_id, int64_t now) override;

    ActivityItem add_activity(std::string_view project_id, std::string_view user_id, std::string_view event_type,
                              std::string_view payload, int64_t now) override;
    std::vector<ActivityItem> activity(std::string_view project_id, int limit) override;

    std::vector<Track> tracks(std::string_view project_id) override;
    Track add_track(std::string_view project_id, std::string_view id, std::string_view name, int64_t now) override;
    bool rename_track(std::string_view id, std::string_view name) override;
    bool delete_track(std::string_view id, int64_t now) override;

    std::optional<std::string> shared_state(std::string_view project_id) override;
    void set_shared_state(std::string_view project_id, std::string_view json, std::string_view user_id,
                          int64_t now) override;

private:
    // Borrowed, not owned: the Database must outlive this repository. Because the member is a
    // reference, the class cannot be copy-assigned.
    Database& database_;
};

}  // namespace vorlane::server::db
