/*
 * Opens a libpq connection, runs the SQL with PQexec, and turns either failure or the first cell
 * of the result into the expected value; unique_ptr deleters close both handles on every return
 * path.
 */
#include "support/postgres_query.hpp"

#include <libpq-fe.h>

#include <memory>

namespace vorlane::test {

std::expected<std::string, std::string> postgres_query(const std::string& uri, const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        return std::unexpected("cannot reach PostgreSQL: " + std::string(PQerrorMessage(connection.get())));
    }
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()), &PQclear);
    auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        return std::unexpected(std::string(PQerrorMessage(connection.get())) + "in: " + sql);
    }
    // No rows, no columns or a NULL first cell all answer an empty string.
    if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0 || PQgetisnull(result.get(), 0, 0)) return "";
    return std::string(PQgetvalue(result.get(), 0, 0));
}

}  // namespace vorlane::test
