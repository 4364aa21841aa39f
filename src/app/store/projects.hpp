// A project's own entries in the store: its name, tempo and rate, and its recording folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "app/store/project_id.hpp"
#include "app/store/store.hpp"

namespace vorlane {

struct ProjectInfo {
    std::string name;
    uint32_t bpm = 0;
    std::string time_sig;
    uint32_t sample_rate = 0;
};

// Records the project's name, tempo, metre and rate. The first time, with a project root
// set, the project's folder under it is chosen and recorded too.
std::expected<void, std::string> set_project_info(Store& store, const ProjectId& project, const ProjectInfo& info);

// The project's recording folder, created when missing. Errors: "create dir: {}".
std::expected<std::filesystem::path, std::string> make_recording_dir(const Store& store, const ProjectId& project);

}  // namespace vorlane
