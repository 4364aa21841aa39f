// SQL sent over libpq to a PostgreSQL database, as an administrator's script would.
#pragma once

#include <expected>
#include <string>

namespace vorlane::test {

// Runs `sql` (one statement or several) on the database at the libpq address `uri`; answers
// the first column of the first row the last statement gave as text ("" when there is none),
// or PostgreSQL's message.
std::expected<std::string, std::string> postgres_query(const std::string& uri, const std::string& sql);

}  // namespace vorlane::test
