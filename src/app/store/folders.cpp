/*
 * Turns project and track names into folder names and decides where a project's recordings go.
 * Empty sanitized names fall back to the project id or "Untitled". `is_within` compares resolved
 * path components, so `is_below_a_root` can check a folder against the recordings folder and the
 * project root.
 */
#include "app/store/folders.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <vector>

#include "app/store/names.hpp"

namespace vorlane {
namespace {

// The first `count` characters (code points) of `text`.
std::string_view first_chars(std::string_view text, int count) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t i = 0;
    for (int n = 0; n < count && i < length; ++n) {
        // U8_FWD_1 moves `i` past one UTF-8 character without passing `length`, so a valid
        // multi-byte character is never split. Text shorter than `count` characters, such as "ab"
        // for 8, comes back whole.
        U8_FWD_1(s, i, length);
    }
    return text.substr(0, static_cast<size_t>(i));
}

// Path components without the empty and "." ones a trailing or doubled separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : path) {
        // Iterating "/a/b/" yields an empty last element; dropping it makes "/a/b/" and "/a/b"
        // compare equal.
        if (!part.empty() && part != ".") out.push_back(part);
    }
    return out;
}

}  // namespace

std::string project_folder_name(std::string_view project_name, const ProjectId& project) {
    auto name = sanitize_name(project_name);
    return name.empty() ? project.text() : name;
}

std::string track_folder_name(std::string_view track_name) {
    auto name = sanitize_name(track_name);
    return name.empty() ? "Untitled" : name;
}

std::filesystem::path project_recording_dir(const ProjectId& project, const ProjectManifest& manifest,
                                            const AppSettings& settings, const std::filesystem::path& manifest_dir) {
    if (manifest.project_dir) return *manifest.project_dir;
    if (!settings.project_root) return manifest_dir / "recordings" / project.text();
    return std::filesystem::path(*settings.project_root) / project_folder_name(manifest.project_name, project);
}

std::filesystem::path choose_project_dir(const std::filesystem::path& root, std::string_view project_name,
                                         const ProjectId& project) {
    auto name = project_folder_name(project_name, project);
    auto candidate = root / name;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken. A status that
    // cannot be read keeps the plain name.
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) {
        candidate = root / fmt::format("{} ({})", name, first_chars(project.text(), 8));
    }
    return candidate;
}

bool is_below_a_root(const std::filesystem::path& dir, const AppSettings& settings,
                     const std::filesystem::path& manifest_dir) {
    // Relative folders are refused before any containment test, since is_within would resolve them
    // from the current folder.
    return dir.is_absolute() && (is_within(dir, manifest_dir / "recordings") ||
                                 (settings.project_root && is_within(dir, *settings.project_root)));
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
    // Links and ".." resolved first: "/root/../etc" is not inside "/root".
    std::error_code ec;
    // weakly_canonical resolves the existing leading part and normalizes the rest, so a folder not
    // yet created can still be checked.
    auto inner_path = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    auto outer_path = std::filesystem::weakly_canonical(dir, ec);
    if (ec) return false;
    auto inner = components(inner_path);
    auto outer = components(outer_path);
    // A path equal to `dir` has the same components and counts as within it.
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace vorlane
