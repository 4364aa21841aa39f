// The per-project manifest file: its name, the crash-safe save with its backup, the recovering
// load and the peaks files beside it. `Store` says which folder and holds the lock around changes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "app/store/manifest_format.hpp"
#include "app/store/project_id.hpp"

namespace vorlane {

// "{project id}.json" in `dir`. Its siblings start with the same name: ".bak" (the backup),
// ".tmp.{process id}" (a save in progress), ".lock", ".corrupt-{time}" (a damaged manifest
// kept aside); the takes' peaks files lie in the folder "{project id}.peaks" beside it.
std::filesystem::path manifest_path(const std::filesystem::path& dir, const ProjectId& project);

// Never fails: a damaged manifest at `path` falls back to the backup, then to the manifest
// with its invalid UTF-8 replaced, then to the default manifest, with the "[session]" log lines
// saying so and the manifest's `damage` naming each fault. Takes whose peaks file is missing or
// damaged get their peaks from their audio. Nothing is written here.
ProjectManifest load_manifest(const std::filesystem::path& path);

// Writes the takes' new peaks files, then the manifest to a temporary file of this process's
// own, keeps the previous manifest as the backup and renames the temporary file into place.
// At every moment, power cuts included, the manifest file or (when the old one could not be
// kept aside) the backup and temporary files hold a whole manifest. A manifest whose load was
// lossy first keeps the file it replaces as "{name}.corrupt-{time}". Peaks files named by
// neither the new manifest nor its backup are removed afterwards. The caller holds the lock.
// Errors: "create dir: {}", "serialize: {}", "write peaks: {}", "write tmp: {}",
// "keep damaged manifest: {}", "remove old manifest: {}", "rename tmp to manifest: {}".
std::expected<void, std::string> save_manifest(const std::filesystem::path& path, const ProjectManifest& manifest);

// Removes every take with the same take id as `take`, then appends `take`.
void put_take(ProjectManifest& manifest, LocalTake take);

}  // namespace vorlane
