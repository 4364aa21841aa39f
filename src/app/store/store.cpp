/*
 * Maps one root folder to settings.json and the project manifests, passing each load and save on
 * to the settings, manifest and folders functions. Changes to a manifest run through
 * change_manifest: lock_manifest takes the process-wide lock and then the project's lock file, the
 * manifest is loaded, edited and saved, and the ManifestLock is released when the call returns.
 */
#include "app/store/store.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/store/folders.hpp"
#include "app/store/manifest.hpp"

namespace vorlane {

Store::Store(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path Store::settings_path() const { return root_ / "settings.json"; }

AppSettings Store::load_settings() const { return vorlane::load_settings(settings_path()); }

std::expected<void, std::string> Store::save_settings(const AppSettings& settings) const {
    return vorlane::save_settings(settings_path(), settings);
}

std::filesystem::path Store::manifest_dir() const { return root_; }

std::filesystem::path Store::manifest_path(const ProjectId& project) const {
    return vorlane::manifest_path(manifest_dir(), project);
}

ProjectManifest Store::load_manifest(const ProjectId& project) const {
    return vorlane::load_manifest(manifest_path(project));
}

std::expected<void, std::string> Store::save_manifest(const ProjectId& project, const ProjectManifest& manifest) const {
    return vorlane::save_manifest(manifest_path(project), manifest);
}

// The flags are cleared only when the save succeeds; after a failed save they still describe the
// file on disk.
std::expected<void, std::string> Store::save_manifest(const ProjectId& project, ProjectManifest& manifest) const {
    auto saved = vorlane::save_manifest(manifest_path(project), std::as_const(manifest));
    if (saved) {
        manifest.damage.lossy = false;
        manifest.damage.file_unreadable = false;
    }
    return saved;
}

std::expected<ManifestLock, std::string> Store::lock_manifest(const ProjectId& project) {
    // The process lock comes first, so threads of this process wait on it rather than on the file
    // lock. ManifestLock's members are destroyed in reverse order, so the file lock is released
    // first.
    auto process = manifest_lock_.lock();
    if (!process) return std::unexpected(fmt::format("manifest lock: {}", kPoisonedLockText));
    auto file = ManifestFileLock::acquire(manifest_path(project));
    if (!file) return std::unexpected(fmt::format("manifest lock: {}", file.error().message()));
    return ManifestLock{std::move(*process), std::move(*file)};
}

ProjectManifest Store::load_manifest_pub(const ProjectId& project) {
    // Held when it can be; without it the load still reads whole files, as every save renames.
    auto lock = lock_manifest(project);
    // `lock` is held until return when it was taken; its error is ignored and the load goes ahead.
    return load_manifest(project);
}

std::expected<void, std::string> Store::change_manifest(const ProjectId& project,
                                                        const std::function<void(ProjectManifest&)>& change) {
    auto lock = lock_manifest(project);
    if (!lock) return std::unexpected(lock.error());
    auto manifest = load_manifest(project);
    // If `change` throws, the save is never reached and the lock is still released as `lock`
    // unwinds.
    change(manifest);
    // The const overload is enough here: this copy is dropped after the save, so its damage flags
    // need no clearing.
    return save_manifest(project, std::as_const(manifest));
}

std::expected<void, std::string> Store::with_manifest(const ProjectId& project, std::span<const LocalTake> takes) {
    return change_manifest(project, [&](ProjectManifest& manifest) {
        // All takes go in under one load and one save.
        for (const auto& take : takes) put_take(manifest, take);
    });
}

std::filesystem::path Store::project_recording_dir(const ProjectId& project, const ProjectManifest& manifest,
                                                   const AppSettings& settings) const {
    return vorlane::project_recording_dir(project, manifest, settings, manifest_dir());
}

std::filesystem::path Store::project_recording_dir(const ProjectId& project) const {
    // Reads the manifest and the settings on each call, without the manifest lock.
    return project_recording_dir(project, load_manifest(project), load_settings());
}

}  // namespace vorlane
