/*
 * Builds the whole set of SQL-backed repositories over one Database. SqlProjects and SqlTakes keep
 * a reference to it, so the Database must outlive the returned Repositories.
 */
#include "server/db/repositories.hpp"
#include "server/db/sql_accounts.hpp"
#include "server/db/sql_profiles.hpp"
#include "server/db/sql_projects.hpp"
#include "server/db/sql_takes.hpp"

namespace vorlane::server::db {

Repositories sql_repositories(Database& database) {
    return Repositories{
        .accounts = std::make_unique<SqlAccounts>(database),
        .projects = std::make_unique<SqlProjects>(database),
        .takes = std::make_unique<SqlTakes>(database),
        .profiles = std::make_unique<SqlProfiles>(database),
    };
}

}  // namespace vorlane::server::db
