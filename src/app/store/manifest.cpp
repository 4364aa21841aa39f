#include "app/store/manifest.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "app/store/file_io.hpp"
#include "app/store/move_file.hpp"
#include "app/store/peaks_file.hpp"
#include "audio/codec/wav.hpp"
#include "base/log.hpp"
#include "base/utf8_text.hpp"

namespace fs = std::filesystem;

namespace vorlane {

namespace {

// Bins of the peaks read from a take's audio when its peaks file is lost.
constexpr size_t kTakePeakBins = 4000;

fs::path sibling(const fs::path& manifest, std::string_view extension) {
    auto path = manifest;
    path += extension;
    return path;
}

// "{id}.peaks" beside "{id}.json".
fs::path peaks_dir(const fs::path& manifest) {
    auto dir = manifest;
    dir.replace_extension(".peaks");
    return dir;
}

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::expected<ManifestFile, std::string> parse_manifest(std::string_view text) {
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::unexpected(std::string("not valid JSON"));
    return read_manifest_file(json);
}

std::expected<ManifestFile, std::string> read_manifest(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error().message());
    return parse_manifest(*text);
}

// Fills in each take's peaks from its peaks file, or from its audio when that file is lost.
ProjectManifest with_peaks(ManifestFile file, const fs::path& path) {
    auto& manifest = file.manifest;
    auto dir = peaks_dir(path);
    for (size_t i = 0; i < manifest.takes.size(); ++i) {
        const auto& name = file.peaks_files[i];
        if (!name) continue;  // inline
        auto& take = manifest.takes[i];
        auto read = is_peaks_file_name(*name) ? read_peaks_file(dir, *name, take)
                                              : std::unexpected(std::string("not a peaks file name"));
        if (read) continue;
        std::string from_audio = "read from the take's audio";
        if (auto metadata = WavFileMetadata::load(take.wav_path, kTakePeakBins)) {
            take.peaks = std::move(metadata->peaks);
            take.peaks_l = std::move(metadata->peaks_l);
            take.peaks_r = std::move(metadata->peaks_r);
        } else {
            from_audio = "left empty";
        }
        auto problem = fmt::format("take {}: peaks file {}: {}; peaks {}", take.take_id, *name, read.error(), from_audio);
        log("[session] {}", problem);
        manifest.damage.problems.push_back(std::move(problem));
    }
    return std::move(manifest);
}

// The manifest from a source other than the file itself: a lossy read that names its source.
ProjectManifest read_instead(ManifestFile file, const fs::path& path, std::string problem) {
    auto manifest = with_peaks(std::move(file), path);
    manifest.damage.problems.insert(manifest.damage.problems.begin(), std::move(problem));
    manifest.damage.lossy = true;
    manifest.damage.file_unreadable = true;
    return manifest;
}

// The peaks files a manifest file names; none when it cannot be read.
std::set<std::string> named_peaks_files(const fs::path& path) {
    std::set<std::string> names;
    if (auto file = read_manifest(path)) {
        for (auto& name : file->peaks_files) {
            if (name) names.insert(std::move(*name));
        }
    }
    return names;
}

// Removes what an earlier save left behind: peaks files that neither `keep` nor the backup
// names, and temporary files of processes that died saving (the caller holds the lock, so no
// other save is under way). Best-effort: a file left over costs only space.
void remove_leftovers(const fs::path& manifest, const std::set<std::string>& keep) {
    auto backup_names = named_peaks_files(sibling(manifest, ".bak"));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(peaks_dir(manifest), ec)) {
        auto name = entry.path().filename().string();
        if (!keep.contains(name) && !backup_names.contains(name)) fs::remove(entry.path(), ec);
    }
    auto tmp_prefix = sibling(manifest, ".tmp.").filename().string();
    for (const auto& entry : fs::directory_iterator(manifest.parent_path(), ec)) {
        if (entry.path().filename().string().starts_with(tmp_prefix)) fs::remove(entry.path(), ec);
    }
}

// Puts the current manifest aside as the backup. A hard link keeps the manifest file in place
// until the rename of the temporary file replaces it, so a reader without the lock never finds
// it missing; where links are not supported the manifest is renamed, and failing that deleted.
std::expected<void, std::error_code> keep_as_backup(const fs::path& manifest, const fs::path& backup) {
    std::error_code ec;
    fs::remove(backup, ec);
    fs::create_hard_link(manifest, backup, ec);
    if (!ec) return {};
    fs::rename(manifest, backup, ec);
    if (!ec) return {};
    fs::remove(manifest, ec);
    if (!ec) return {};
    return std::unexpected(ec);
}

// Moves `file` to "{file}.corrupt-{time}", counting on ("-2", "-3"…) past names already taken:
// a copy kept aside is never replaced.
std::expected<void, std::error_code> move_aside(const fs::path& file, std::string_view time) {
    for (int n = 1;; ++n) {
        auto kept = sibling(file, n == 1 ? fmt::format(".corrupt-{}", time) : fmt::format(".corrupt-{}-{}", time, n));
        auto moved = move_file_no_replace(file, kept);
        if (moved || moved.error() != std::errc::file_exists) return moved;
    }
}

// Keeps a manifest that was not read whole as "{name}.corrupt-{time}": moved when it could not
// be read at all (the backup stays as it is), linked otherwise (it becomes the backup as usual).
std::expected<void, std::error_code> keep_damaged(const fs::path& manifest, bool unreadable) {
    auto time = fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    if (unreadable) {
        // A backup that cannot be read either would be replaced by the next save: it goes aside too.
        auto backup = sibling(manifest, ".bak");
        if (file_exists(backup) && !read_manifest(backup)) {
            if (auto moved = move_aside(backup, time); !moved) return moved;
        }
        return move_aside(manifest, time);
    }
    std::error_code ec;
    fs::create_hard_link(manifest, sibling(manifest, fmt::format(".corrupt-{}", time)), ec);
    if (ec == std::errc::file_exists) ec.clear();  // kept already by a save that then failed
    if (ec) return std::unexpected(ec);
    return {};
}

}  // namespace

fs::path manifest_path(const fs::path& dir, const ProjectId& project) {
    return dir / fmt::format("{}.json", project.text());
}

ProjectManifest load_manifest(const fs::path& path) {
    std::optional<std::string> primary_text;
    std::string primary_fault;
    if (file_exists(path)) {
        auto text = read_file(path);
        auto file = text ? parse_manifest(*text) : std::unexpected(text.error().message());
        if (file) return with_peaks(std::move(*file), path);
        if (text) primary_text = std::move(*text);
        primary_fault = file.error();
        log("[session] primary manifest corrupt, trying backup");
    }
    auto backup = sibling(path, ".bak");
    if (file_exists(backup)) {
        log("[session] loading from backup manifest: {}", backup.string());
        if (auto file = read_manifest(backup)) {
            if (primary_fault.empty()) return with_peaks(std::move(*file), path);  // the manifest file is missing
            return read_instead(std::move(*file), path,
                                fmt::format("manifest unreadable ({}): read from its backup", primary_fault));
        }
        log("[session] backup manifest also corrupt, using default");
    }
    // Bytes that are not UTF-8 spoil the whole text for the parser; replaced, the rest reads.
    if (primary_text && !is_valid_utf8(*primary_text)) {
        if (auto file = parse_manifest(lossy_utf8(*primary_text))) {
            log("[session] manifest read with its invalid UTF-8 replaced");
            return read_instead(std::move(*file), path,
                                fmt::format("manifest unreadable ({}): read with its invalid UTF-8 replaced",
                                            primary_fault));
        }
    }
    ProjectManifest manifest;
    if (!primary_fault.empty()) {
        manifest.damage.problems.push_back(fmt::format("manifest unreadable ({}): read as empty", primary_fault));
        manifest.damage.lossy = true;
        manifest.damage.file_unreadable = true;
    }
    return manifest;
}

std::expected<void, std::string> save_manifest(const fs::path& path, const ProjectManifest& manifest) {
    if (auto created = create_dirs_synced(path.parent_path()); !created) {
        return std::unexpected(fmt::format("create dir: {}", created.error().message()));
    }
    // The peaks files reach the disk before the manifest that names them.
    std::vector<std::string> peaks_files;
    peaks_files.reserve(manifest.takes.size());
    for (const auto& take : manifest.takes) peaks_files.push_back(peaks_file_name(take));
    if (!manifest.takes.empty()) {
        auto dir = peaks_dir(path);
        if (auto created = create_dirs_synced(dir); !created) {
            return std::unexpected(fmt::format("write peaks: {}", created.error().message()));
        }
        for (size_t i = 0; i < manifest.takes.size(); ++i) {
            if (auto written = write_peaks_file(dir, peaks_files[i], manifest.takes[i]); !written) {
                return std::unexpected(fmt::format("write peaks: {}", written.error().message()));
            }
        }
    }
    std::string text;
    try {
        text = manifest_file_text(manifest, peaks_files);
    } catch (const Json::exception& e) {
        return std::unexpected(fmt::format("serialize: {}", e.what()));
    }
    // A temporary name of this process's own: a writer that ignores the lock cannot write into
    // the file another is about to rename.
    auto tmp = sibling(path, fmt::format(".tmp.{}", ::getpid()));
    if (auto written = write_synced(tmp, text); !written) {
        return std::unexpected(fmt::format("write tmp: {}", written.error().message()));
    }
    if (file_exists(path)) {
        const auto& damage = manifest.damage;
        if (damage.lossy) {
            if (auto kept = keep_damaged(path, damage.file_unreadable); !kept) {
                return std::unexpected(fmt::format("keep damaged manifest: {}", kept.error().message()));
            }
        }
        if (file_exists(path)) {
            if (auto kept = keep_as_backup(path, sibling(path, ".bak")); !kept) {
                return std::unexpected(fmt::format("remove old manifest: {}", kept.error().message()));
            }
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) return std::unexpected(fmt::format("rename tmp to manifest: {}", ec.message()));
    // The save has happened only once the folder's new entries are on the disk.
    if (auto synced = sync_dir(path.parent_path()); !synced) {
        return std::unexpected(fmt::format("rename tmp to manifest: {}", synced.error().message()));
    }
    remove_leftovers(path, {peaks_files.begin(), peaks_files.end()});
    return {};
}

void put_take(ProjectManifest& manifest, LocalTake take) {
    std::erase_if(manifest.takes, [&](const LocalTake& t) { return t.take_id == take.take_id; });
    manifest.takes.push_back(std::move(take));
}

}  // namespace vorlane
