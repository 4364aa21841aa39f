#include "app/store/projects.hpp"

#include <fmt/format.h>

#include "app/store/file_io.hpp"
#include "app/store/folders.hpp"

namespace vorlane {

std::expected<void, std::string> set_project_info(Store& store, const ProjectId& project, const ProjectInfo& info) {
    return store.change_manifest(project, [&](ProjectManifest& manifest) {
        manifest.project_name = info.name;
        manifest.bpm = info.bpm;
        manifest.time_sig = info.time_sig;
        manifest.sample_rate = info.sample_rate;
        // The folder is fixed the first time, so later renames or a new project root do not
        // move an existing project.
        if (!manifest.project_dir) {
            if (auto root = store.load_settings().project_root) {
                manifest.project_dir = choose_project_dir(*root, info.name, project).string();
            }
        }
    });
}

std::expected<std::filesystem::path, std::string> make_recording_dir(const Store& store, const ProjectId& project) {
    auto dir = store.project_recording_dir(project);
    if (auto created = create_dirs_synced(dir); !created) {
        return std::unexpected(fmt::format("create dir: {}", created.error().message()));
    }
    return dir;
}

}  // namespace vorlane
