// Where a project's recordings live: the project folder, one folder per track.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/store/manifest_format.hpp"
#include "app/store/project_id.hpp"
#include "app/store/settings.hpp"

namespace vorlane {

// The project's name made into a folder name; the project identifier when nothing of the
// name is left after `sanitize_name`, as for a project without a name.
std::string project_folder_name(std::string_view project_name, const ProjectId& project);
// The track's name made into a folder name; "Untitled" when nothing of it is left after
// `sanitize_name`, so takes never land in the project folder itself.
std::string track_folder_name(std::string_view track_name);

// The first rule that applies: the manifest's "project_dir"; without a project root, the
// manifest folder's "recordings/{project id}"; otherwise the project root joined with the
// project's folder name. Creates nothing.
std::filesystem::path project_recording_dir(const ProjectId& project, const ProjectManifest& manifest,
                                            const AppSettings& settings, const std::filesystem::path& manifest_dir);

// The folder a new project gets under `root`: its folder name, or "{name} ({first 8
// characters of the project id})" when something of that name is already there.
std::filesystem::path choose_project_dir(const std::filesystem::path& root, std::string_view project_name,
                                         const ProjectId& project);

// Whether `dir` lies below the project root or the default folder of recordings, "recordings"
// in the manifest folder. A manifest's "project_dir" may name any folder; only one below a root
// is trusted with work that deletes files, such as recovering interrupted captures.
bool is_below_a_root(const std::filesystem::path& dir, const AppSettings& settings,
                     const std::filesystem::path& manifest_dir);

// Whether `path` lies inside `dir`, comparing the whole components ("/a/bc" is not inside "/a/b")
// of both with links, "." and ".." resolved. Relative paths are taken from the current folder.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace vorlane
