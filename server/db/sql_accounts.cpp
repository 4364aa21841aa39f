/*
 * Stores accounts, session tokens and failed sign-in attempts, running SQL through a connection
 * taken from the shared `Database` for each call. Methods that write more than one row open a
 * `Transaction` and commit it only at the end, so an early return or a throw leaves it
 * uncommitted. `read_user` decodes the four user columns that `find_by_email`, `find_user` and
 * `token_user` select in the same order. Token and sign-in records are pruned as new ones are
 * written, with times in milliseconds.
 */
#include "server/db/sql_accounts.hpp"

#include <fmt/format.h>

namespace vorlane::server::db {
namespace {

// Reads id, email, display_name and created_at from four consecutive columns starting at `first`,
// so each query must select them in exactly that order.
User read_user(const Statement& row, int first) {
    return User{.id = row.text(first), .email = row.text(first + 1), .display_name = row.text(first + 2),
                .created_at = row.integer(first + 3)};
}

}  // namespace

// The user row and an empty profile row are written in one transaction, so every created user also
// has a `profiles` row. That row is what `SqlProfiles::update_profile` and `set_photo` later
// update.
std::optional<User> SqlAccounts::create_user(const User& user, const std::string& password_hash) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    try {
        connection->prepare("INSERT INTO users (id, email, password_hash, display_name, created_at) VALUES (?, ?, ?, ?, ?)")
            .bind(user.id, user.email, password_hash, user.display_name, user.created_at)
            .run();
    } catch (const DatabaseError& e) {
        // A unique violation, such as an email already in use, yields nullopt without committing.
        // Any other database error propagates to the caller.
        if (e.is_unique_violation()) return std::nullopt;
        throw;
    }
    // The profile starts with only `user_id` set, so all its other columns take their table
    // defaults.
    connection->prepare("INSERT INTO profiles (user_id) VALUES (?)").bind(user.id).run();
    transaction.commit();
    return user;
}

std::optional<Credentials> SqlAccounts::find_by_email(std::string_view email) {
    auto connection = database_.connection();
    auto row = connection->prepare("SELECT id, email, display_name, created_at, password_hash FROM users WHERE email = ?");
    row.bind(email);
    if (!row.step()) return std::nullopt;
    // `password_hash` comes after the four user columns, at index 4, so `read_user` can read from
    // index 0.
    return Credentials{.user = read_user(row, 0), .password_hash = row.text(4)};
}

std::optional<User> SqlAccounts::find_user(std::string_view id) {
    auto connection = database_.connection();
    auto row = connection->prepare("SELECT id, email, display_name, created_at FROM users WHERE id = ?");
    row.bind(id);
    if (!row.step()) return std::nullopt;
    return read_user(row, 0);
}

// The hash change and the revoking of every still-live token for this user commit together, which
// ends all existing sessions.
void SqlAccounts::set_password(std::string_view user_id, const std::string& password_hash, int64_t now) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    connection->prepare("UPDATE users SET password_hash = ? WHERE id = ?").bind(password_hash, user_id).run();
    // Tokens already revoked keep their original `revoked_at`.
    connection->prepare("UPDATE auth_tokens SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL")
        .bind(now, user_id)
        .run();
    transaction.commit();
}

// Every project the user owns is handled in creation order. It is handed to the earliest-joined
// other member, deleted if nobody else is in it, or it makes the whole removal fail. Nothing is
// committed unless every project passes, so a failure leaves the database as it was.
std::expected<RemovedAccount, std::string> SqlAccounts::remove_user(std::string_view user_id) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    RemovedAccount removed;
    std::vector<std::pair<std::string, std::string>> owned;
    {
        // The ids are collected inside their own block so this statement ends before the loop
        // starts updating and deleting projects.
        auto row = connection->prepare("SELECT id, name FROM projects WHERE owner_id = ? ORDER BY created_at");
        row.bind(user_id);
        while (row.step()) owned.emplace_back(row.text(0), row.text(1));
    }
    for (const auto& [project_id, name] : owned) {
        // Members who joined in the same millisecond: SQLite knows which row came first;
        // PostgreSQL keeps no such order, so the user id decides, the same way every time.
        auto next = connection->prepare(connection->dialect() == Dialect::sqlite
                                            ? "SELECT user_id FROM project_members WHERE project_id = ? AND user_id != ? "
                                              "ORDER BY joined_at, rowid LIMIT 1"
                                            : "SELECT user_id FROM project_members WHERE project_id = ? AND user_id != ? "
                                              "ORDER BY joined_at, user_id LIMIT 1");
        next.bind(project_id, user_id);
        // Ownership changes in two places: the project's `owner_id` and the heir's member role,
        // which are kept in step.
        if (next.step()) {
            std::string heir = next.text(0);
            connection->prepare("UPDATE projects SET owner_id = ? WHERE id = ?").bind(heir, project_id).run();
            connection->prepare("UPDATE project_members SET role = 'owner' WHERE project_id = ? AND user_id = ?")
                .bind(project_id, heir)
                .run();
            removed.handed_over.emplace_back(project_id, std::move(heir));
            continue;
        }
        // Takes with a NULL `user_id` count as recorded by others. For example, 3 takes by this
        // user plus 1 with no user give a count of 1, which blocks the removal.
        auto others = connection->prepare(
            "SELECT COUNT(*) FROM takes WHERE project_id = ? AND (user_id IS NULL OR user_id != ?)");
        others.bind(project_id, user_id);
        others.step();
        // Returning here skips the commit, so any hand-overs already made for earlier projects are
        // not kept.
        if (others.integer(0) > 0) {
            return std::unexpected(fmt::format(
                "the project \"{}\" ({}) has no other member but holds {} takes recorded by others: "
                "removing its owner would delete them",
                name, project_id, others.integer(0)));
        }
        // Reached only when the owner is the project's sole member and holds every take in it.
        connection->prepare("DELETE FROM projects WHERE id = ?").bind(project_id).run();
        removed.deleted_projects.push_back(project_id);
    }
    {
        // The photo key is read before the user row is deleted, so the caller gets it back in
        // `RemovedAccount`. A user without a profile row leaves it unset.
        auto row = connection->prepare("SELECT photo_key FROM profiles WHERE user_id = ?");
        row.bind(user_id);
        if (row.step()) removed.photo_key = row.optional_text(0);
    }
    connection->prepare("DELETE FROM users WHERE id = ?").bind(user_id).run();
    transaction.commit();
    return removed;
}

void SqlAccounts::add_token(std::string_view token_hash, std::string_view user_id, int64_t now, int64_t expires_at) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    // After the insert, this user's tokens that expired more than 30 days before `now` are
    // deleted. The cutoff is `now - 2,592,000,000` ms, so for `now` = 3,000,000,000 it is
    // 408,000,000.
    connection->prepare("INSERT INTO auth_tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)")
        .bind(token_hash, user_id, now, expires_at)
        .run();
    // Tokens long past their expiry are of no use to anyone.
    connection->prepare("DELETE FROM auth_tokens WHERE user_id = ? AND expires_at < ?").bind(user_id, now - 86400000LL * 30).run();
    transaction.commit();
}

// A token resolves to its user only while it is unrevoked and `expires_at` is strictly later than
// `now`. An unknown, revoked or expired token all yield nullopt.
std::optional<User> SqlAccounts::token_user(std::string_view token_hash, int64_t now) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT users.id, users.email, users.display_name, users.created_at FROM auth_tokens "
        "JOIN users ON users.id = auth_tokens.user_id "
        "WHERE auth_tokens.token_hash = ? AND auth_tokens.revoked_at IS NULL AND auth_tokens.expires_at > ?");
    row.bind(token_hash, now);
    if (!row.step()) return std::nullopt;
    return read_user(row, 0);
}

// Only an unrevoked token is stamped, so repeating the call keeps the first revocation time and
// does nothing else.
void SqlAccounts::revoke_token(std::string_view token_hash, int64_t now) {
    auto connection = database_.connection();
    connection->prepare("UPDATE auth_tokens SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL")
        .bind(now, token_hash)
        .run();
}

// Each failure is stored with both the email and the address. Failures older than one day
// (86,400,000 ms) are deleted for every email and address, not just this one.
void SqlAccounts::record_failed_sign_in(std::string_view email, std::string_view address, int64_t now) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    connection->prepare("INSERT INTO sign_in_failures (email, address, at) VALUES (?, ?, ?)").bind(email, address, now).run();
    // Only the last day matters to any window.
    connection->prepare("DELETE FROM sign_in_failures WHERE at < ?").bind(now - 86400000LL).run();
    transaction.commit();
}

// Counts failures at or after `since` twice, once by email and once by address, in a single row.
// The two counts are independent, so one failure adds to both.
FailedSignIns SqlAccounts::failed_sign_ins_since(std::string_view email, std::string_view address, int64_t since) {
    auto connection = database_.connection();
    auto row = connection->prepare(
        "SELECT (SELECT COUNT(*) FROM sign_in_failures WHERE email = ? AND at >= ?), "
        "(SELECT COUNT(*) FROM sign_in_failures WHERE address = ? AND at >= ?)");
    row.bind(email, since, address, since);
    row.step();
    // COUNT(*) always yields a row, so the step is not checked.
    return FailedSignIns{.for_email = static_cast<int>(row.integer(0)), .from_address = static_cast<int>(row.integer(1))};
}

}  // namespace vorlane::server::db
