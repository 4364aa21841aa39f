// Projects, their members, invitations, activity, tracks and shared mixer state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What a project update sets; absent fields are kept. The sample rate is not here: it never
// changes, because recorded audio is never converted.
struct ProjectChanges {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> genre;
    std::optional<std::string> key_signature;
    std::optional<int> bpm;
    std::optional<std::string> time_sig;
    std::optional<bool> allow_collaborator_flac;
};

struct Member {
    std::string user_id;
    std::string display_name;
    std::string role;
    std::optional<std::string> photo_key;
    std::optional<std::string> accent_color;
    std::optional<std::string> primary_instrument;
};

struct Invite {
    std::string project_id;
    std::string short_code;
    std::string token;
    std::string created_by;
    int64_t created_at = 0;
    int64_t expires_at = 0;
};

// An invitation as the person invited sees it.
struct InviteDetails {
    std::string project_id;
    std::string project_name;
    std::string invited_by;  // the inviter's display name
    int64_t expires_at = 0;
};

struct ActivityItem {
    int64_t id = 0;
    std::string event_type;
    std::string payload;  // a JSON object's text
    int64_t created_at = 0;
    // Empty once the user's account is gone.
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> user_accent_color;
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

    // The projects the user is a member of, newest first.
    virtual std::vector<Project> projects_of(std::string_view user_id) = 0;
    // Stores the project with its owner as its first member.
    virtual void create_project(const Project& project) = 0;
    // Nothing when the project does not exist.
    virtual std::optional<Project> update_project(std::string_view id, const ProjectChanges& changes) = 0;

    // The owner first, then everyone else in the order they joined.
    virtual std::vector<Member> members(std::string_view project_id) = 0;
    // Removes the member, the invitations they made for the project (so they cannot let
    // themselves back in) and records "member_removed"; false when they were no member.
    virtual bool remove_member(std::string_view project_id, std::string_view user_id, std::string_view removed_by,
                               int64_t now) = 0;

    // False when the short code or the token is already taken.
    virtual bool create_invite(const Invite& invite) = 0;
    // By short code or token, either exactly as stored.
    virtual std::optional<InviteDetails> find_invite(std::string_view code_or_token) = 0;
    // Makes the user a collaborator and records "member_joined"; a member already in the
    // project stays as they are. True when the user joined now.
    virtual bool join_project(std::string_view project_id, std::string_view user_id, int64_t now) = 0;

    // `payload` is a JSON object's text.
    virtual ActivityItem add_activity(std::string_view project_id, std::string_view user_id,
                                      std::string_view event_type, std::string_view payload, int64_t now) = 0;
    // The newest `limit` items, newest first.
    virtual std::vector<ActivityItem> activity(std::string_view project_id, int limit) = 0;

    // The project's tracks that are not deleted, in track order.
    virtual std::vector<Track> tracks(std::string_view project_id) = 0;
    // Adds a track after every other (deleted ones included, so positions are never reused).
    virtual Track add_track(std::string_view project_id, std::string_view id, std::string_view name, int64_t now) = 0;
    // False when the track does not exist or is deleted.
    virtual bool rename_track(std::string_view id, std::string_view name) = 0;
    // Marks the track deleted; its row stays, so the vault still names its takes.
    virtual bool delete_track(std::string_view id, int64_t now) = 0;

    // The stored JSON text; nothing when none was ever stored.
    virtual std::optional<std::string> shared_state(std::string_view project_id) = 0;
    virtual void set_shared_state(std::string_view project_id, std::string_view json, std::string_view user_id,
                                  int64_t now) = 0;
};

}  // namespace vorlane::server::db
