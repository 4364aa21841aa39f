// What routes tell the people connected to a project's live session; the session hub
// (server/live) implements it.
#pragma once

#include <string_view>

namespace vorlane::server {

class ProjectEvents {
public:
    virtual ~ProjectEvents() = default;
    // Called after the change is committed, so a client that reads on the notice sees it.
    virtual void tracks_changed(std::string_view project_id) = 0;
    virtual void take_status_changed(std::string_view project_id, std::string_view take_id,
                                     std::string_view track_id, std::string_view status) = 0;
    virtual void member_removed(std::string_view project_id, std::string_view user_id) = 0;
};

}  // namespace vorlane::server
