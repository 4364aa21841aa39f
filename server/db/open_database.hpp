// The database the settings choose: PostgreSQL when an address is given, else SQLite in the
// data folder. Opened and migrated; throws `DatabaseError` when it cannot be.
#pragma once

#include "server/config.hpp"
#include "server/db/database.hpp"

#include <memory>

namespace vorlane::server::db {

std::unique_ptr<Database> open_database(const ServerConfig& config);

}  // namespace vorlane::server::db
