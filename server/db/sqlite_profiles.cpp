/*
 * Sets a user's profile photo key and returns the key it replaced. The read and the update run in
 * one transaction, so the returned key is the one actually overwritten. A missing profile row or a
 * NULL photo_key returns nothing, and a missing row also means the UPDATE changes no row.
 */
#include "server/db/sqlite_profiles.hpp"

namespace vorlane::server::db {

std::optional<std::string> SqliteProfiles::set_photo(std::string_view user_id, std::string_view key) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    auto row = connection->prepare("SELECT photo_key FROM profiles WHERE user_id = ?");
    row.bind(user_id);
    std::optional<std::string> previous = row.step() ? row.optional_text(0) : std::nullopt;
    connection->prepare("UPDATE profiles SET photo_key = ? WHERE user_id = ?").bind(key, user_id).run();
    transaction.commit();
    return previous;
}

}  // namespace vorlane::server::db
