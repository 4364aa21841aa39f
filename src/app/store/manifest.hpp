// The per-project manifest file: its name, the crash-safe save with its backup and the
// recovering load. `Store` says which folder and holds the lock around changes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "app/store/manifest_format.hpp"
#include "app/store/project_id.hpp"

namespace vorlane {

// "{project id}.json" in `dir`; the temporary and backup files are its siblings ending in
// ".json.tmp" and ".json.bak".
std::filesystem::path manifest_path(const std::filesystem::path& dir, const ProjectId& project);

// Never fails: a damaged manifest at `path` falls back to the backup, then to the default
// manifest, with the "[session]" log lines saying so. Nothing is written back here.
ProjectManifest load_manifest(const std::filesystem::path& path);

// Writes the temporary file, keeps the previous manifest as the backup and renames the
// temporary file into place. At every moment, power cuts included, the manifest file or
// (when the old one could not be kept aside) the backup and temporary files hold a whole
// manifest. Errors: "create dir: {}", "serialize: {}", "write tmp: {}",
// "remove old manifest: {}", "rename tmp to manifest: {}".
std::expected<void, std::string> save_manifest(const std::filesystem::path& path, const ProjectManifest& manifest);

// Removes every take with the same take id as `take`, then appends `take`.
void put_take(ProjectManifest& manifest, LocalTake take);

}  // namespace vorlane
