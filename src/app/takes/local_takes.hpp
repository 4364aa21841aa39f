// The takes a project's manifest records: loading them into the engine, listing and removing them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/core/audio_state.hpp"
#include "app/store/manifest_format.hpp"
#include "app/store/project_id.hpp"
#include "app/store/store.hpp"

namespace vorlane {

// Whether a take's file is there: a file that is not a folder, at a path without NUL.
bool take_file_exists(const std::string& path);

// Recovers the audio of recordings the application never stopped (answered as `recovered`)
// and finishes placements a crash cut short, then loads every take whose file exists into its
// track, at its start frame; a take that fails to load is answered as failed and the others
// still load. Takes whose file is gone are answered as missing, and pruned from the manifest
// (best-effort) only when they lay inside the project's folder, that folder can be read and the
// manifest was read without loss. The manifest's faults are answered too.
std::expected<LoadLocalTakesResult, std::string> load_takes(Store& store, AudioState& state,
                                                            const ProjectId& project);

// The ids of the takes whose file exists inside the project's recording folder.
std::vector<std::string> local_take_ids(const Store& store, const ProjectId& project);

// Removes the take with this id from the manifest.
std::expected<void, std::string> remove_take(Store& store, const ProjectId& project, const std::string& take_id);
// Removes every take of the track, as when the track is deleted.
std::expected<void, std::string> remove_track_takes(Store& store, const ProjectId& project,
                                                    const std::string& track_id);

}  // namespace vorlane
