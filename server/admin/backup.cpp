/*
 * Runs the backup subcommand. write_backup checks the target, builds the copy in a sibling
 * "{target}.partial" folder through fill, renames that folder to the target and flushes the parent
 * folder. fill works in a fixed order: a database snapshot through VACUUM INTO, then a walk of the
 * objects folder that hard-links each file or copies it when linking is refused, then the secret
 * file. Every file and folder written is fsynced before the rename. run_backup_command parses the
 * arguments, refuses configurations that keep their data outside the folder and prints the counts.
 */
#include "server/admin/backup.hpp"

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "server/admin/admin_options.hpp"
#include "server/db/sqlite.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace vorlane::server {

const char* const backup_usage = R"(usage:
  vorlane-server backup DIR --data DATA

Writes a backup of the data folder DATA to DIR, which must not exist yet or be empty. The
server may keep running: the database is copied as one consistent snapshot, then every stored
audio file and photo, then the signing secret (readable by its owner only). Objects are hard
links when DIR is on the same file system as DATA (no extra room, but the same disk: copy DIR
elsewhere to survive a disk failure), copies otherwise. The backup is built in DIR.partial
and renamed to DIR once whole; a DIR.partial left by a failed run is replaced.

To restore: stop the server, then start it with DIR as its data folder
(vorlane-server --data DIR ...), or move DIR to where DATA was.
--data can also come from VORLANE_DATA.
)";

namespace {

std::string errno_text(std::string_view doing, const std::filesystem::path& path) {
    // errno is read when this runs, so it must be called straight after the failing system call,
    // before anything else can change errno.
    return fmt::format("cannot {} {}: {}", doing, path.string(), os_error_text(errno));
}

std::expected<void, std::string> fsync_path(const std::filesystem::path& path, bool folder) {
    // Opening a folder read-only with O_DIRECTORY lets fsync flush its entries, which makes new
    // names and renames inside it durable; a failed open and a failed fsync are both reported
    // through errno.
    UniqueFd fd(::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) return std::unexpected(errno_text("flush", path));
    return {};
}

std::expected<void, std::string> snapshot_database(const std::filesystem::path& source,
                                                   const std::filesystem::path& target) {
    std::error_code ec;
    // A missing or non-regular database file is reported as a folder that is not a data folder.
    if (!std::filesystem::is_regular_file(source, ec)) {
        return std::unexpected(fmt::format("{} holds no database: is it a data folder?", source.parent_path().string()));
    }
    try {
        // One read transaction: the copy is the database as of one moment, whatever the
        // server writes meanwhile.
        db::SqliteConnection connection(source);
        // VACUUM INTO writes the whole database to a new file at target, and SQLite refuses a
        // target that already exists with content; partial was emptied just before, so target is
        // new.
        connection.prepare("VACUUM INTO ?").bind(target.string()).run();
    } catch (const db::DatabaseError& e) {
        return std::unexpected(fmt::format("cannot copy the database: {}", e.what()));
    }
    // The snapshot is flushed so it is on disk before the folder holding it is renamed.
    return fsync_path(target, false);
}

std::expected<void, std::string> copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                                                   std::filesystem::perms perms) {
    std::error_code ec;
    // copy_file with default options fails when `to` already exists.
    std::filesystem::copy_file(from, to, ec);
    if (ec) return std::unexpected(fmt::format("cannot copy {} to {}: {}", from.string(), to.string(), ec.message()));
    // The copy gets the given mode, owner read and write here, whatever mode the source had.
    std::filesystem::permissions(to, perms, ec);
    if (ec) return std::unexpected(fmt::format("cannot set the mode of {}: {}", to.string(), ec.message()));
    return fsync_path(to, false);
}

// Every stored object: files under the objects folder, leaving out uploads in progress
// (".uploads") and anything else hidden.
std::expected<void, std::string> copy_objects(const std::filesystem::path& from, const std::filesystem::path& to,
                                              BackupSummary& summary) {
    std::error_code ec;
    std::filesystem::create_directory(to, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", to.string(), ec.message()));
    // A data folder without an objects folder still gets an empty, flushed objects folder in the
    // backup.
    if (!std::filesystem::exists(from, ec)) return fsync_path(to, true);
    // Every folder created is collected, starting with the root, so their entries can be flushed
    // once all files are in place.
    std::vector<std::filesystem::path> folders{to};
    std::filesystem::recursive_directory_iterator walk(from, ec);
    if (ec) return std::unexpected(fmt::format("cannot read {}: {}", from.string(), ec.message()));
    // increment(ec) is used instead of ++ so that a read error during the walk becomes an error
    // result and not an exception.
    for (auto end = std::filesystem::recursive_directory_iterator(); walk != end; walk.increment(ec)) {
        if (ec) return std::unexpected(fmt::format("cannot read {}: {}", from.string(), ec.message()));
        const auto& entry = *walk;
        auto target = to / std::filesystem::relative(entry.path(), from);
        // Hidden entries are skipped, and disable_recursion_pending keeps the walk out of a hidden
        // folder such as ".uploads" and everything under it.
        if (entry.path().filename().string().starts_with('.')) {
            walk.disable_recursion_pending();
        } else if (entry.is_directory()) {
            std::filesystem::create_directory(target, ec);
            if (ec) return std::unexpected(fmt::format("cannot create {}: {}", target.string(), ec.message()));
            folders.push_back(target);
        } else if (entry.is_regular_file()) {
            // A hard link gives the backup a second name for the same file data, so no bytes are
            // copied; the target name is always new because partial starts empty.
            if (::link(entry.path().c_str(), target.c_str()) == 0) {
                ++summary.linked;
            } else if (errno == EXDEV || errno == EPERM || errno == EMLINK) {
                auto copied = copy_file_durably(entry.path(), target, std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_write);
                if (!copied) return copied;
                ++summary.copied;
            } else {
                return std::unexpected(errno_text("link", target));
            }
        }
    }
    // Flushed after all files are written, so each folder's entries are durable before fill
    // flushes partial itself.
    for (const auto& folder : folders) {
        if (auto synced = fsync_path(folder, true); !synced) return synced;
    }
    return {};
}

std::expected<void, std::string> fill(const std::filesystem::path& data_dir, const std::filesystem::path& partial,
                                      BackupSummary& summary) {
    // The steps run in a fixed order, and the first failure ends fill with its error.
    if (auto db = snapshot_database(database_file(data_dir), database_file(partial)); !db) return db;
    if (auto objects = copy_objects(data_dir / "objects", partial / "objects", summary); !objects) return objects;
    // A folder never served yet has no secret; the server makes one when it first starts.
    std::error_code ec;
    if (std::filesystem::exists(secret_file(data_dir), ec)) {
        auto secret = copy_file_durably(secret_file(data_dir), secret_file(partial),
                                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        if (!secret) return secret;
        summary.secret = true;
    }
    // Partial's own entries (database, objects folder, secret) are flushed last.
    return fsync_path(partial, true);
}

}  // namespace

std::expected<BackupSummary, std::string> write_backup(const std::filesystem::path& data_dir,
                                                       const std::filesystem::path& target_given) {
    std::error_code ec;
    // Made absolute so the ".partial" sibling and the parent flushed after the rename are real
    // paths even when DIR is relative.
    auto target = std::filesystem::absolute(target_given, ec);
    // "/b/backup/" has an empty filename, so its parent path "/b/backup" is taken; the loop stops
    // at the root.
    while (target.has_filename() == false && target.has_parent_path() && target != target.root_path()) {
        target = target.parent_path();  // "DIR/" names DIR
    }
    // An existing empty folder is accepted because the later rename can replace it.
    if (std::filesystem::exists(target, ec) &&
        (!std::filesystem::is_directory(target, ec) || !std::filesystem::is_empty(target, ec))) {
        return std::unexpected(fmt::format("{} exists and is not an empty folder", target.string()));
    }
    auto partial = target;
    // "/b/backup" becomes "/b/backup.partial", in the same parent folder, so the final step is a
    // rename within one folder.
    partial += ".partial";
    // remove_all does not fail on a missing path, so this only clears what an earlier run left.
    std::filesystem::remove_all(partial, ec);
    if (ec) return std::unexpected(fmt::format("cannot clear {}: {}", partial.string(), ec.message()));
    std::filesystem::create_directories(partial, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", partial.string(), ec.message()));
    ::chmod(partial.c_str(), 0700);

    BackupSummary summary;
    auto filled = fill(data_dir, partial, summary);
    // rename() replaces an empty folder, and only an empty one.
    if (filled && ::rename(partial.c_str(), target.c_str()) != 0) filled = std::unexpected(errno_text("rename to", target));
    // The parent folder is flushed so that the rename itself reaches the disk.
    if (filled) filled = fsync_path(target.parent_path(), true);
    if (!filled) {
        // On any failure the partial folder is removed and only the error is returned.
        std::filesystem::remove_all(partial, ec);
        return std::unexpected(filled.error());
    }
    return summary;
}

int run_backup_command(std::span<const std::string> args, const Environment& environment) {
    // The command takes no options of its own, so every option, --data among them, goes to the
    // server options.
    auto parsed = parse_admin_args(args, {}, environment);
    // Exactly one non-empty word, the target folder, is accepted.
    if (!parsed || parsed->words.size() != 1 || parsed->words[0].empty()) {
        std::fprintf(stderr, "vorlane-server backup: %s\n\n%s",
                     parsed ? "give one folder to write the backup to" : parsed.error().c_str(), backup_usage);
        return 2;
    }
    const ServerConfig& config = parsed->config;
    if (!config.database_url.empty() || !config.objects_dir.empty() || !config.s3.bucket.empty()) {
        // Only the secret would be ours to copy; a copy of the rest taken here would not be
        // one moment's state of a store several servers write.
        std::fprintf(stderr,
                     "vorlane-server backup: this server keeps its data outside the data folder; back up the "
                     "PostgreSQL database with pg_dump, the objects with the object store's own tools, and the "
                     "secret file\n");
        return 1;
    }
    // The folder is passed as typed; write_backup makes it absolute.
    auto written = write_backup(config.data_dir, parsed->words[0]);
    if (!written) {
        std::fprintf(stderr, "vorlane-server backup: %s\n", written.error().c_str());
        return 1;
    }
    // The report shows the folders as given and counts linked and copied objects together as the
    // total.
    std::printf("backed up %s to %s: the database, %zu objects (%zu linked, %zu copied)%s\n",
                parsed->config.data_dir.c_str(), parsed->words[0].c_str(), written->linked + written->copied,
                written->linked, written->copied, written->secret ? " and the secret" : "");
    return 0;
}

}  // namespace vorlane::server
