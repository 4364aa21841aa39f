/*
 * Declares the SQL-backed implementation of `ProfileRepository` over a borrowed `Database`.
 */
#pragma once

#include "server/db/profiles.hpp"
#include "server/db/database.hpp"

namespace vorlane::server::db {

// Like the other SQL repositories, each method takes a fresh connection from `database_` and
// nothing is cached between calls.
class SqlProfiles final : public ProfileRepository {
public:
    explicit SqlProfiles(Database& database) : database_(database) {}

    std::optional<std::string> set_photo(std::string_view user_id, std::string_view key) override;
    std::optional<Profile> find_profile(std::string_view user_id) override;
    std::optional<Profile> update_profile(std::string_view user_id, const ProfileChanges& changes) override;
    std::vector<Credit> shared_credits(std::string_view user_id, std::string_view viewer_id) override;

private:
    // Not owned, so the `Database` must outlive this object.
    Database& database_;
};

}  // namespace vorlane::server::db
