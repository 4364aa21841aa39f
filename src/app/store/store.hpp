// The local store under one root folder: its settings, project manifests and default recording folders.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <variant>

#include "app/store/manifest_format.hpp"
#include "app/store/manifest_lock.hpp"
#include "app/store/project_id.hpp"
#include "app/store/settings.hpp"
#include "base/guarded.hpp"

namespace vorlane {

// Held from a manifest's load to the end of its save: the process's lock over every manifest,
// then the project's lock file, which other processes respect.
struct ManifestLock {
    Guarded<std::monostate>::Lock process;
    ManifestFileLock file;
};

class Store {
public:
    // Nothing is read or created until something is asked of the store.
    explicit Store(std::filesystem::path root);

    // "settings.json" in the root.
    std::filesystem::path settings_path() const;
    AppSettings load_settings() const;
    std::expected<void, std::string> save_settings(const AppSettings& settings) const;

    // The manifests lie in the root itself.
    std::filesystem::path manifest_dir() const;
    std::filesystem::path manifest_path(const ProjectId& project) const;
    // Without the lock: callers that change the manifest hold `lock_manifests()` across both.
    ProjectManifest load_manifest(const ProjectId& project) const;
    std::expected<void, std::string> save_manifest(const ProjectId& project, const ProjectManifest& manifest) const;
    // The same for a manifest kept after the save, to be changed and saved again: once saved,
    // the damage its load found is no longer the file's, and a later save keeps nothing aside.
    std::expected<void, std::string> save_manifest(const ProjectId& project, ProjectManifest& manifest) const;

    // Takes the lock every change of the project's manifest happens under; a poisoned lock or a
    // lock file that cannot be locked answers "manifest lock: {}".
    std::expected<ManifestLock, std::string> lock_manifest(const ProjectId& project);
    // `load_manifest` under the lock; a lock that cannot be taken does not stop the load.
    ProjectManifest load_manifest_pub(const ProjectId& project);
    // Under the lock: loads, lets `change` edit the manifest, saves.
    std::expected<void, std::string> change_manifest(const ProjectId& project,
                                                     const std::function<void(ProjectManifest&)>& change);
    // `put_take` for each of `takes` in order, under the lock, then saves.
    std::expected<void, std::string> with_manifest(const ProjectId& project, std::span<const LocalTake> takes);

    // `project_recording_dir` of folders.hpp with this store's manifest folder.
    std::filesystem::path project_recording_dir(const ProjectId& project, const ProjectManifest& manifest,
                                                const AppSettings& settings) const;
    // The same, reading the manifest and the settings.
    std::filesystem::path project_recording_dir(const ProjectId& project) const;

private:
    std::filesystem::path root_;
    // Serialises the read-modify-write cycles of the manifests within the process. It guards no
    // data of its own; holding it from a load to the end of the save is what keeps changes whole.
    Guarded<std::monostate> manifest_lock_;
};

}  // namespace vorlane
