/*
 * Stores and reads takes through the generic Connection and Statement layer. Every query selects
 * the fourteen columns in take_columns and decodes them with read_take, so the two must change
 * together. register_take and advance_status each do their read, check and write on one connection
 * inside one Transaction, and reread the row there so they see their own writes. The plain reads
 * and set_notes take a fresh connection per call and open no transaction. Upload status only moves
 * up, ordered by status_rank.
 */
#include "server/db/sql_takes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace vorlane::server::db {
namespace {

// The order here fixes the indexes 0 to 13 that read_take uses. vault appends tracks.name and
// users.display_name after these, at take_column_count and one past it.
constexpr std::string_view take_columns =
    "takes.id, takes.project_id, takes.track_id, takes.user_id, takes.session_id, takes.sample_rate, "
    "takes.duration_ms, takes.start_frame, takes.upload_status, takes.opus_key, takes.flac_key, takes.comp_pass, "
    "takes.notes, takes.recorded_at";
constexpr int take_column_count = 14;

// Nullable columns (user_id, session_id, duration_ms, opus_key) go through the optional readers.
// sample_rate is narrowed to 32 bits without a check.
Take read_take(const Statement& row) {
    return Take{.id = row.text(0), .project_id = row.text(1), .track_id = row.text(2), .user_id = row.optional_text(3),
                .session_id = row.optional_text(4), .sample_rate = static_cast<uint32_t>(row.integer(5)),
                .duration_ms = row.optional_integer(6), .start_frame = row.integer(7), .upload_status = row.text(8),
                .opus_key = row.optional_text(9), .flac_key = row.text(10), .comp_pass = row.integer(11),
                .notes = row.text(12), .recorded_at = row.integer(13)};
}

// registered and any unrecognised string both rank 0, so asking to advance to an unknown status
// never changes a take. A take at proxy_ready (1) asked for ready (2) moves, because 2 > 1. Asked
// for proxy_ready again, it stays, because 1 <= 1.
int status_rank(std::string_view status) {
    if (status == take_ready) return 2;
    if (status == take_proxy_ready) return 1;
    return 0;
}

// Takes the caller's connection, so calls made inside a transaction read rows that the same
// transaction has written.
std::optional<Take> find_in(Connection& connection, std::string_view id) {
    auto row = connection.prepare(fmt::format("SELECT {} FROM takes WHERE id = ?", take_columns));
    row.bind(id);
    if (!row.step()) return std::nullopt;
    return read_take(row);
}

}  // namespace

// Returns RegisterError::taken, or the take as it is stored after the call.
std::expected<Take, RegisterError> SqlTakes::register_take(const TakeRegistration& registration) {
    auto connection = database_.connection();
    // The early returns below leave without calling commit.
    Transaction transaction(*connection);
    if (auto existing = find_in(*connection, registration.id)) {
        // A repeat with the same id must match user, track and project. The stored user_id is an
        // optional, so once it is empty no registration can match, and the repeat is always
        // refused as taken.
        if (existing->user_id != registration.user_id || existing->track_id != registration.track_id ||
            existing->project_id != registration.project_id) {
            return std::unexpected(RegisterError::taken);
        }
        // When nothing is named, the stored take comes back untouched and updated_at is not
        // bumped.
        if (!registration.duration_ms && !registration.start_frame) return *existing;
        // COALESCE keeps the stored column wherever the bound value is NULL. Giving only a
        // duration of 5000 therefore changes duration_ms and leaves start_frame as it was.
        connection
            ->prepare("UPDATE takes SET duration_ms = COALESCE(?, duration_ms), start_frame = COALESCE(?, start_frame), "
                      "updated_at = ? WHERE id = ?")
            .bind(registration.duration_ms, registration.start_frame, registration.now, registration.id)
            .run();
        // The row was found just above and lies in the same transaction, so the dereference below
        // relies on it still being there.
        auto updated = find_in(*connection, registration.id);
        transaction.commit();
        return *updated;
    }
    // Inside the write transaction no other registration can take the same comp pass.
    connection
        ->prepare("INSERT INTO takes (id, project_id, track_id, user_id, sample_rate, duration_ms, start_frame, "
                  "upload_status, flac_key, comp_pass, recorded_at, updated_at) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                  "(SELECT COALESCE(MAX(comp_pass), 0) + 1 FROM takes WHERE track_id = ?), ?, ?)")
        .bind(registration.id, registration.project_id, registration.track_id, registration.user_id,
              registration.sample_rate, registration.duration_ms, registration.start_frame.value_or(0),
              take_registered, registration.flac_key, registration.track_id, registration.now, registration.now)
        .run();
    // Reread so that defaults and the computed comp_pass come back as stored. The first take on a
    // track gets 1, because MAX over no rows gives NULL and COALESCE turns that into 0.
    auto created = find_in(*connection, registration.id);
    transaction.commit();
    return *created;
}

std::optional<Take> SqlTakes::find_take(std::string_view id) {
    auto connection = database_.connection();
    return find_in(*connection, id);
}

StatusChange SqlTakes::advance_status(std::string_view take_id, std::string_view status,
                                         const std::optional<std::string>& opus_key, int64_t now) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    auto take = find_in(*connection, take_id);
    // An unknown id gives an empty status and changed = false.
    if (!take) return StatusChange{.status = {}, .changed = false};
    // Refuses both a step back and a repeat of the current status. The answer then carries the
    // status that is stored now.
    if (status_rank(status) <= status_rank(take->upload_status)) {
        return StatusChange{.status = take->upload_status, .changed = false};
    }
    // COALESCE keeps the first opus_key recorded. A later key never replaces it, and a missing one
    // never clears it.
    connection
        ->prepare("UPDATE takes SET upload_status = ?, opus_key = COALESCE(opus_key, ?), updated_at = ? WHERE id = ?")
        .bind(status, opus_key, now, take_id)
        .run();
    // Tests the status read before the update. Only the first move out of registered logs the
    // activity, even when a take jumps straight to ready.
    if (take->upload_status == take_registered) {
        auto track = connection->prepare("SELECT name FROM tracks WHERE id = ?");
        track.bind(take->track_id);
        // This lookup does not filter on deleted_at, so a deleted track's name is still used. A
        // missing track row gives a JSON null.
        nlohmann::json payload{{"track_name", track.step() ? nlohmann::json(track.text(0)) : nlohmann::json(nullptr)}};
        connection
            ->prepare("INSERT INTO activity (project_id, user_id, event_type, payload, created_at) "
                      "VALUES (?, ?, 'take_recorded', ?, ?)")
            .bind(take->project_id, take->user_id, payload.dump(), now)
            .run();
    }
    transaction.commit();
    return StatusChange{.status = std::string(status), .changed = true};
}

// Ordered by comp_pass ascending, and run without a transaction.
std::vector<Take> SqlTakes::track_takes(std::string_view track_id) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        fmt::format("SELECT {} FROM takes WHERE track_id = ? ORDER BY comp_pass", take_columns));
    row.bind(track_id);
    std::vector<Take> takes;
    while (row.step()) takes.push_back(read_take(row));
    return takes;
}

std::vector<VaultTake> SqlTakes::vault(std::string_view project_id, std::optional<int> limit) {
    auto connection = database_.connection();
    // Deleted tracks are joined too: their takes keep the name they were recorded under.
    // Takes recorded in the same millisecond: newest row first in SQLite; PostgreSQL keeps no
    // such order, so the id decides, the same way every time.
    auto row = connection->prepare(fmt::format(
        "SELECT {}, tracks.name, users.display_name FROM takes JOIN tracks ON tracks.id = takes.track_id "
        "LEFT JOIN users ON users.id = takes.user_id WHERE takes.project_id = ? "
        "ORDER BY takes.recorded_at DESC, {} DESC LIMIT ?",
        take_columns, connection->dialect() == Dialect::sqlite ? "takes.rowid" : "takes.id"));
    // With no limit, the largest 32-bit int stands in for "all rows".
    row.bind(project_id, limit.value_or(std::numeric_limits<int32_t>::max()));
    std::vector<VaultTake> takes;
    while (row.step()) {
        // The inner JOIN on tracks leaves out takes whose track row is gone. user_name is empty
        // when the take has no user or the user row is missing.
        takes.push_back(VaultTake{.take = read_take(row), .track_name = row.text(take_column_count),
                                  .user_name = row.optional_text(take_column_count + 1)});
    }
    return takes;
}

void SqlTakes::set_notes(std::string_view take_id, std::string_view notes, int64_t now) {
    auto connection = database_.connection();
    // Does not check that the take exists: an unknown id updates no row and reports nothing.
    connection->prepare("UPDATE takes SET notes = ?, updated_at = ? WHERE id = ?").bind(notes, now, take_id).run();
}

}  // namespace vorlane::server::db
