// Where the servers a test starts keep their data: SQLite in the data folder, unless the run
// asks for PostgreSQL (VORLANE_TEST_DATABASE=postgresql), when each data folder gets a fresh
// database of its own on the cluster scripts/with-postgres started (VORLANE_TEST_POSTGRES).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorlane::test {

// Whether this run's servers use PostgreSQL; throws when they should but no cluster was started.
bool on_postgresql();

// The libpq address of `data_dir`'s database, made on first use and kept for the whole process,
// so every server started on the folder, and every look from outside, reaches the same one.
// Only on PostgreSQL.
std::string database_uri(const std::filesystem::path& data_dir);

// What a `vorlane-server` command needs besides --data to find `data_dir`'s database: nothing
// on SQLite, --database and the address on PostgreSQL.
std::vector<std::string> database_args(const std::filesystem::path& data_dir);

}  // namespace vorlane::test
