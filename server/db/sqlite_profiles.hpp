/*
 * Declares a SQLite-specific profile repository that overrides only set_photo, over a borrowed
 * Database that must outlive it.
 */
#pragma once

#include "server/db/profiles.hpp"
#include "server/db/sqlite.hpp"

namespace vorlane::server::db {

class SqliteProfiles final : public ProfileRepository {
public:
    explicit SqliteProfiles(Database& database) : database_(database) {}

    std::optional<std::string> set_photo(std::string_view user_id, std::string_view key) override;

private:
    Database& database_;
};

}  // namespace vorlane::server::db
