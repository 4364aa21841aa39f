// Projects, their members, invitations, activity, tracks and shared mixer state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::server::db {

struct Project {
    std::string id;
    std::string name;
    std::string description;
    std::string genre;
    std::string key_signature;
    int bpm = 120;
    std::string time_sig = "4/4";
    uint32_t sample_rate = 48000;
    std::string owner_id;
    bool allow_collaborator_flac = false;
    int64_t created_at = 0;
};

struct Track {
    std::string id;
    std::string project_id;
    std::string name;
    int64_t position = 0;
    int64_t created_at = 0;
};

class ProjectRepository {
public:
    virtual ~ProjectRepository() = default;

    // "owner" or "collaborator"; nothing for a user outside the project (or no such project).
    virtual std::optional<std::string> member_role(std::string_view project_id, std::string_view user_id) = 0;
    virtual std::optional<Project> find_project(std::string_view id) = 0;
    // A track that has not been deleted.
    virtual std::optional<Track> find_track(std::string_view id) = 0;
};

}  // namespace vorlane::server::db
