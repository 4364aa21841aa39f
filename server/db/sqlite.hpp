// SQLite under the database interface: the data folder's own database file.
#pragma once

#include "server/db/database.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <unordered_map>

namespace vorlane::server::db {

class SqliteConnection final : public Connection {
public:
    // `writers`, when given, is taken by each transaction of this process for its length.
    explicit SqliteConnection(const std::filesystem::path& file, std::mutex* writers = nullptr);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    Dialect dialect() const override { return Dialect::sqlite; }
    Statement prepare(std::string_view sql) override;
    void exec(std::string_view sql) override;
    int64_t changes() const override { return sqlite3_changes64(db_); }
    // BEGIN IMMEDIATE: takes the write lock at once, so two writers queue instead of failing
    // half-way. Writers of one process queue on their connections' mutex first: SQLite's own
    // waiting sleeps in growing steps and would add tens of milliseconds under load.
    void begin() override;
    void commit() override;
    void rollback() override;

private:
    sqlite3* db_ = nullptr;
    std::mutex* writers_ = nullptr;
    std::unique_lock<std::mutex> queue_;  // held from BEGIN to COMMIT or ROLLBACK
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class SqliteDatabase final : public Database {
public:
    explicit SqliteDatabase(std::filesystem::path file);

private:
    std::unique_ptr<Connection> open_connection() override;

    std::filesystem::path file_;
    std::mutex writers_;
};

}  // namespace vorlane::server::db
