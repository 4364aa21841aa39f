// The per-project manifest file: where it lives, the crash-safe save with its backup, the
// recovering load, and the process-wide lock under which every change happens.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <variant>

#include "app/store/manifest_format.hpp"
#include "app/store/project_id.hpp"
#include "base/guarded.hpp"

namespace vorlane {

// Serialises the read-modify-write cycles of all manifests of the process. It guards no data
// of its own; holding it from a load to the end of the save is what keeps changes whole.
extern Guarded<std::monostate> MANIFEST_LOCK;
using ManifestLock = Guarded<std::monostate>::Lock;

std::filesystem::path manifest_dir();
// "{project id}.json" in the manifest folder; the temporary and backup files are its
// siblings ending in ".json.tmp" and ".json.bak".
std::filesystem::path manifest_path(const ProjectId& project);

// Never fails: a damaged manifest falls back to the backup, then to the default manifest,
// with the "[session]" log lines saying so. Nothing is written back here.
ProjectManifest load_manifest(const ProjectId& project);

// Writes the temporary file, keeps the previous manifest as the backup and renames the
// temporary file into place. At every moment, power cuts included, the manifest file or
// (when the old one could not be kept aside) the backup and temporary files hold a whole
// manifest. Errors: "create dir: {}", "serialize: {}", "write tmp: {}",
// "remove old manifest: {}", "rename tmp to manifest: {}".
std::expected<void, std::string> save_manifest(const ProjectId& project, const ProjectManifest& manifest);

// Takes MANIFEST_LOCK; a poisoned lock answers "manifest lock: {}".
std::expected<ManifestLock, std::string> lock_manifests();

// `load_manifest` under MANIFEST_LOCK; a poisoned lock does not stop the load.
ProjectManifest load_manifest_pub(const ProjectId& project);

// Under MANIFEST_LOCK: loads, lets `change` edit the manifest, saves.
std::expected<void, std::string> change_manifest(const ProjectId& project,
                                                 const std::function<void(ProjectManifest&)>& change);

// Removes every take with the same take id as `take`, then appends `take`.
void put_take(ProjectManifest& manifest, LocalTake take);

// `put_take` for each of `takes` in order, under MANIFEST_LOCK, then saves.
std::expected<void, std::string> with_manifest(const ProjectId& project, std::span<const LocalTake> takes);

}  // namespace vorlane
