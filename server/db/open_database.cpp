/*
 * Chooses the database from the settings: PostgreSQL when an address is set, else the SQLite file
 * in the data folder.
 */
#include "server/db/open_database.hpp"

#include "server/db/postgresql.hpp"
#include "server/db/sqlite.hpp"

namespace vorlane::server::db {

std::unique_ptr<Database> open_database(const ServerConfig& config) {
    if (!config.database_url.empty()) return std::make_unique<PostgresDatabase>(config.database_url);
    return std::make_unique<SqliteDatabase>(database_file(config.data_dir));
}

}  // namespace vorlane::server::db
