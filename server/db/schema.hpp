// The database schema as an ordered list of forward migrations; the schema version (SQLite's
// `PRAGMA user_version`, PostgreSQL's `schema_version` table) holds the number applied.
#pragma once

#include "server/db/database.hpp"

namespace vorlane::server::db {

// The schema version this server writes.
int latest_schema_version();
// Applies every missing migration, each in its own transaction. Throws when the database was
// written by a newer server.
void migrate(Connection& connection);

}  // namespace vorlane::server::db
