// PostgreSQL under the database interface, for several servers sharing one database.
#pragma once

#include "server/db/database.hpp"

#include <libpq-fe.h>

#include <string>
#include <unordered_map>

namespace vorlane::server::db {

class PostgresConnection final : public Connection {
public:
    // `url`: a libpq connection address; it may hold a password, so it is never in an error.
    explicit PostgresConnection(const std::string& url);
    ~PostgresConnection() override;
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    Dialect dialect() const override { return Dialect::postgresql; }
    Statement prepare(std::string_view sql) override;
    void exec(std::string_view sql) override;
    int64_t changes() const override { return changes_; }
    bool usable() const override;
    // Write transactions of every server queue on one advisory lock, as SQLite's writers do.
    void begin() override;
    void commit() override;
    void rollback() override;

    PGconn* handle() const { return conn_; }
    // Throws unless `result` is a success; clears it either way.
    void check(PGresult* result, std::string_view doing);
    void set_changes(int64_t changes) { changes_ = changes; }

private:
    PGconn* conn_ = nullptr;
    int64_t changes_ = 0;
    // SQL text to its prepared statement's name and parameter count.
    std::unordered_map<std::string, std::pair<std::string, int>> statements_;
};

class PostgresDatabase final : public Database {
public:
    explicit PostgresDatabase(std::string url);

private:
    std::unique_ptr<Connection> open_connection() override;

    std::string url_;
};

// "?" parameters as PostgreSQL's "$1", "$2"...; quoted text is left alone. Answers the SQL
// and its number of parameters.
std::pair<std::string, int> numbered_parameters(std::string_view sql);

}  // namespace vorlane::server::db
