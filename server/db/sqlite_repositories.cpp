/*
 * Builds the repositories from the SQLite-specific classes, all four built from one Database
 * reference. SqliteProfiles and SqliteProjects keep that reference, so the Database must outlive
 * the result.
 */
#include "server/db/repositories.hpp"
#include "server/db/sqlite_accounts.hpp"
#include "server/db/sqlite_profiles.hpp"
#include "server/db/sqlite_projects.hpp"
#include "server/db/sqlite_takes.hpp"

namespace vorlane::server::db {

Repositories sqlite_repositories(Database& database) {
    return Repositories{
        .accounts = std::make_unique<SqliteAccounts>(database),
        .projects = std::make_unique<SqliteProjects>(database),
        .takes = std::make_unique<SqliteTakes>(database),
        .profiles = std::make_unique<SqliteProfiles>(database),
    };
}

}  // namespace vorlane::server::db
