#include "app/store/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/store/file_io.hpp"
#include "base/log.hpp"

namespace vorlane {

namespace {

std::filesystem::path sibling(const std::filesystem::path& manifest, const char* extension) {
    auto path = manifest;
    path += extension;
    return path;
}

bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::expected<ProjectManifest, std::string> read_manifest(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error().message());
    Json json = Json::parse(*text, nullptr, false);
    if (json.is_discarded()) return std::unexpected(std::string("not valid JSON"));
    return project_manifest_from_json(json);
}

// Puts the current manifest aside as the backup. A hard link keeps the manifest file in place
// until the rename of the temporary file replaces it, so a reader without the lock never finds
// it missing; where links are not supported the manifest is renamed, and failing that deleted.
std::expected<void, std::error_code> keep_as_backup(const std::filesystem::path& manifest,
                                                    const std::filesystem::path& backup) {
    std::error_code ec;
    std::filesystem::remove(backup, ec);
    std::filesystem::create_hard_link(manifest, backup, ec);
    if (!ec) return {};
    std::filesystem::rename(manifest, backup, ec);
    if (!ec) return {};
    std::filesystem::remove(manifest, ec);
    if (!ec) return {};
    return std::unexpected(ec);
}

}  // namespace

std::filesystem::path manifest_path(const std::filesystem::path& dir, const ProjectId& project) {
    return dir / fmt::format("{}.json", project.text());
}

ProjectManifest load_manifest(const std::filesystem::path& path) {
    if (file_exists(path)) {
        if (auto manifest = read_manifest(path)) return std::move(*manifest);
        log("[session] primary manifest corrupt, trying backup");
    }
    auto backup = sibling(path, ".bak");
    if (file_exists(backup)) {
        log("[session] loading from backup manifest: {}", backup.string());
        if (auto manifest = read_manifest(backup)) return std::move(*manifest);
        log("[session] backup manifest also corrupt, using default");
    }
    return ProjectManifest{};
}

std::expected<void, std::string> save_manifest(const std::filesystem::path& path, const ProjectManifest& manifest) {
    if (auto created = create_dirs_synced(path.parent_path()); !created) {
        return std::unexpected(fmt::format("create dir: {}", created.error().message()));
    }
    std::string text;
    try {
        text = manifest_text(manifest);
    } catch (const Json::exception& e) {
        return std::unexpected(fmt::format("serialize: {}", e.what()));
    }
    // The temporary file's data reaches the disk before any rename makes it the manifest.
    auto tmp = sibling(path, ".tmp");
    if (auto written = write_synced(tmp, text); !written) {
        return std::unexpected(fmt::format("write tmp: {}", written.error().message()));
    }
    if (file_exists(path)) {
        if (auto kept = keep_as_backup(path, sibling(path, ".bak")); !kept) {
            return std::unexpected(fmt::format("remove old manifest: {}", kept.error().message()));
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return std::unexpected(fmt::format("rename tmp to manifest: {}", ec.message()));
    // The save has happened only once the folder's new entries are on the disk.
    if (auto synced = sync_dir(path.parent_path()); !synced) {
        return std::unexpected(fmt::format("rename tmp to manifest: {}", synced.error().message()));
    }
    return {};
}

void put_take(ProjectManifest& manifest, LocalTake take) {
    std::erase_if(manifest.takes, [&](const LocalTake& t) { return t.take_id == take.take_id; });
    manifest.takes.push_back(std::move(take));
}

}  // namespace vorlane
