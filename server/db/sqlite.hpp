// A thin layer over SQLite: connections with cached statements, typed binding, transactions,
// and a pool that lends one connection per worker at a time. Failures of the database itself
// (disk errors, a corrupt file) are thrown as `SqliteError` and become a 500 at the route.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlane::server::db {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }
    // A UNIQUE or PRIMARY KEY constraint refused the row.
    bool is_unique_violation() const { return code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY; }

private:
    int code_;
};

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();  // resets the cached statement for its next use

    // Binds every parameter in order (an empty optional or nullptr binds NULL).
    template <typename... Args>
    Statement& bind(const Args&... args) {
        int index = 1;
        (bind_one(index++, args), ...);
        return *this;
    }

    // Advances to the next row; false when there is none.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool is_null(int column) const;
    int64_t integer(int column) const;
    std::string text(int column) const;
    std::optional<int64_t> optional_integer(int column) const;
    std::optional<std::string> optional_text(int column) const;

private:
    void bind_one(int index, std::nullptr_t);
    template <std::integral T>
    void bind_one(int index, T value) {
        bind_integer(index, static_cast<int64_t>(value));
    }
    void bind_integer(int index, int64_t value);
    void bind_one(int index, std::string_view value);
    void bind_one(int index, const std::string& value) { bind_one(index, std::string_view(value)); }
    void bind_one(int index, const char* value) { bind_one(index, std::string_view(value)); }
    template <typename T>
    void bind_one(int index, const std::optional<T>& value) {
        if (value) bind_one(index, *value);
        else bind_one(index, nullptr);
    }
    void check(int code, int index) const;

    sqlite3* db_;
    sqlite3_stmt* statement_;
};

class Connection {
public:
    // `writers`, when given, is taken by each transaction of this process for its length.
    explicit Connection(const std::filesystem::path& file, std::mutex* writers = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Statements are prepared once per connection and kept.
    Statement prepare(std::string_view sql);
    void exec(std::string_view sql);
    int changes() const { return sqlite3_changes(db_); }
    sqlite3* handle() const { return db_; }
    std::mutex* writers() const { return writers_; }

private:
    sqlite3* db_ = nullptr;
    std::mutex* writers_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// BEGIN IMMEDIATE: takes the write lock at once, so two writers queue instead of failing
// half-way. Writers of one process queue on their connections' mutex first: SQLite's own
// waiting sleeps in growing steps and would add tens of milliseconds under load. Rolled back
// unless committed.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    std::unique_lock<std::mutex> queue_;  // released after the COMMIT or ROLLBACK
    Connection& connection_;
    bool done_ = false;
};

// The data folder's database: opened and migrated at construction, then lent out one
// connection per caller.
class Database {
public:
    explicit Database(std::filesystem::path file);

    class Lease {
    public:
        Lease(Database& owner, std::unique_ptr<Connection> connection)
            : owner_(owner), connection_(std::move(connection)) {}
        Lease(Lease&&) = default;
        ~Lease();
        Connection& operator*() const { return *connection_; }
        Connection* operator->() const { return connection_.get(); }

    private:
        Database& owner_;
        std::unique_ptr<Connection> connection_;
    };
    Lease connection();

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::mutex mutex_;
    std::mutex writers_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

// Milliseconds since the Unix epoch, the form every time is stored in.
int64_t now_ms();
// "2026-12-17T01:02:03.456Z"
std::string iso_time(int64_t ms);

}  // namespace vorlane::server::db
