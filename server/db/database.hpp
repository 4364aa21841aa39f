// What the repositories need of a SQL database, served by SQLite (one server's data folder)
// and by PostgreSQL (several servers sharing one database): connections with cached
// statements, typed binding, transactions, and a pool that lends one connection per caller
// at a time. SQL is written once, with "?" parameters, in the part of SQL both understand.
// Failures of the database itself (a lost connection, a full disk) are thrown as
// `DatabaseError` and become a 500 at the route.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::server::db {

enum class Dialect { sqlite, postgresql };

class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const std::string& what, bool unique_violation = false)
        : std::runtime_error(what), unique_violation_(unique_violation) {}
    // A UNIQUE or PRIMARY KEY constraint refused the row.
    bool is_unique_violation() const { return unique_violation_; }

private:
    bool unique_violation_;
};

// One run of a prepared statement, as each database does it.
class StatementDriver {
public:
    virtual ~StatementDriver() = default;
    virtual void bind_null(int index) = 0;
    virtual void bind_integer(int index, int64_t value) = 0;
    virtual void bind_text(int index, std::string_view value) = 0;
    virtual bool step() = 0;
    virtual bool is_null(int column) const = 0;
    virtual int64_t integer(int column) const = 0;
    virtual std::string text(int column) const = 0;
};

class Statement {
public:
    explicit Statement(std::unique_ptr<StatementDriver> driver) : driver_(std::move(driver)) {}

    // Binds every parameter in order (an empty optional or nullptr binds NULL).
    template <typename... Args>
    Statement& bind(const Args&... args) {
        int index = 1;
        (bind_one(index++, args), ...);
        return *this;
    }

    // Advances to the next row; false when there is none.
    bool step() { return driver_->step(); }
    // Runs a statement that returns no rows.
    void run() {
        while (step()) {
        }
    }

    bool is_null(int column) const { return driver_->is_null(column); }
    int64_t integer(int column) const { return driver_->integer(column); }
    std::string text(int column) const { return driver_->text(column); }
    std::optional<int64_t> optional_integer(int column) const;
    std::optional<std::string> optional_text(int column) const;

private:
    void bind_one(int index, std::nullptr_t) { driver_->bind_null(index); }
    template <std::integral T>
    void bind_one(int index, T value) {
        driver_->bind_integer(index, static_cast<int64_t>(value));
    }
    void bind_one(int index, std::string_view value) { driver_->bind_text(index, value); }
    void bind_one(int index, const std::string& value) { driver_->bind_text(index, value); }
    void bind_one(int index, const char* value) { driver_->bind_text(index, value); }
    template <typename T>
    void bind_one(int index, const std::optional<T>& value) {
        if (value) bind_one(index, *value);
        else bind_one(index, nullptr);
    }

    std::unique_ptr<StatementDriver> driver_;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual Dialect dialect() const = 0;
    // Statements are prepared once per connection and kept.
    virtual Statement prepare(std::string_view sql) = 0;
    // Runs SQL without parameters, several statements at once.
    virtual void exec(std::string_view sql) = 0;
    // Rows the last statement run changed.
    virtual int64_t changes() const = 0;
    // Whether the connection can go back to the pool (a lost one cannot).
    virtual bool usable() const { return true; }

    // Write transactions run one at a time, as SQLite runs them anyway: a transaction reads
    // what it is about to write (the next position, the next pass) without retries.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
};

// Rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& connection) : connection_(connection) { connection_.begin(); }
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        connection_.commit();
        done_ = true;
    }

private:
    Connection& connection_;
    bool done_ = false;
};

// Opened and migrated at construction, then lends out one connection per caller.
class Database {
public:
    virtual ~Database() = default;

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

protected:
    virtual std::unique_ptr<Connection> open_connection() = 0;
    // The first connection, already used to migrate, joins the pool.
    void keep(std::unique_ptr<Connection> connection);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

// Milliseconds since the Unix epoch, the form every time is stored in.
int64_t now_ms();
// "2026-12-17T01:02:03.456Z"
std::string iso_time(int64_t ms);

}  // namespace vorlane::server::db
