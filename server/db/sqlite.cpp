/*
 * Implements Connection and Statement on the SQLite C API. Each SqliteConnection caches one
 * prepared handle per SQL text and hands out SqliteStatement wrappers that bind into that handle
 * and reset it when they are destroyed. Two live Statements for the same text on one connection
 * would therefore share a handle. A transaction holds the database's writers mutex from BEGIN
 * IMMEDIATE to COMMIT or ROLLBACK. SqliteDatabase migrates the file through its first connection,
 * and every later connection to the same file shares that mutex.
 */
#include "server/db/sqlite.hpp"

#include "server/db/schema.hpp"

#include <fmt/format.h>

#include <utility>

namespace vorlane::server::db {
namespace {

// The flag passed to DatabaseError is true only for a UNIQUE or PRIMARY KEY constraint failure,
// which separates duplicate rows from every other error.
[[noreturn]] void fail(sqlite3* db, int code, std::string_view doing) {
    int extended = sqlite3_extended_errcode(db);
    throw DatabaseError(fmt::format("{}: {} ({})", doing, sqlite3_errmsg(db), sqlite3_errstr(code)),
                        extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY);
}

class SqliteStatement final : public StatementDriver {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    // Resets the cached statement for its next use.
    ~SqliteStatement() override {
        // Resetting lets the next prepare of the same SQL start again from the first row. Clearing
        // the bindings stops values from the last use leaking into the next.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    void bind_null(int index) override { check(sqlite3_bind_null(statement_, index), index); }
    void bind_integer(int index, int64_t value) override { check(sqlite3_bind_int64(statement_, index, value), index); }
    void bind_text(int index, std::string_view value) override {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string_view only has to live through
        // this call.
        check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), index);
    }

    bool step() override {
        int code = sqlite3_step(statement_);
        if (code == SQLITE_ROW) return true;
        if (code == SQLITE_DONE) return false;
        // fail always throws, so no value is returned after it. A SQLITE_BUSY that outlasts the
        // busy timeout ends up here too.
        fail(db_, code, fmt::format("running \"{}\"", sqlite3_sql(statement_)));
    }

    bool is_null(int column) const override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    int64_t integer(int column) const override { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const override {
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        // A NULL column gives a null pointer and so an empty string. The length is read after the
        // text, so embedded NUL bytes are kept.
        return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
    }

private:
    void check(int code, int index) const {
        if (code != SQLITE_OK) fail(db_, code, fmt::format("binding parameter {} of \"{}\"", index, sqlite3_sql(statement_)));
    }

    sqlite3* db_;
    sqlite3_stmt* statement_;
};

}  // namespace

SqliteConnection::SqliteConnection(const std::filesystem::path& file, std::mutex* writers) : writers_(writers) {
    // NOMUTEX gives up SQLite's per-connection locking, so one connection must never be used by
    // two threads at once.
    int code = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // db_ can be set even when the open fails. It is closed here, and closing a null handle
        // does nothing.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        throw DatabaseError(fmt::format("cannot open {}: {}", file.string(), message));
    }
    sqlite3_extended_result_codes(db_, 1);
    // Writers wait for each other instead of failing; an acknowledged change is on disk.
    sqlite3_busy_timeout(db_, 10000);
    // WAL lets readers keep going while a writer commits.
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = FULL");
    exec("PRAGMA foreign_keys = ON");
}

SqliteConnection::~SqliteConnection() {
    // Every cached statement is finalized before the close, because SQLite will not fully close a
    // connection that still has live statements.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

Statement SqliteConnection::prepare(std::string_view sql) {
    // The cache key is the full SQL text, so SQL built with fmt gets a separate entry for each
    // distinct text.
    auto found = statements_.find(std::string(sql));
    if (found == statements_.end()) {
        sqlite3_stmt* statement = nullptr;
        // Only the first statement in sql is prepared, since the tail pointer is not asked for.
        int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
        if (code != SQLITE_OK) fail(db_, code, fmt::format("preparing \"{}\"", sql));
        // Only a successfully prepared handle is cached. A failed prepare throws and leaves the
        // cache unchanged.
        found = statements_.emplace(std::string(sql), statement).first;
    }
    return Statement(std::make_unique<SqliteStatement>(db_, found->second));
}

void SqliteConnection::exec(std::string_view sql) {
    // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
    std::string owned(sql);
    char* error = nullptr;
    int code = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(code);
        sqlite3_free(error);
        // Only the first 80 characters of the SQL go into the message.
        throw DatabaseError(fmt::format("running \"{}\": {}", owned.substr(0, 80), message));
    }
}

void SqliteConnection::begin() {
    // The mutex is taken before BEGIN and held until commit or rollback. Without a writers mutex,
    // transactions rely only on SQLite's busy timeout.
    if (writers_) queue_ = std::unique_lock(*writers_);
    try {
        exec("BEGIN IMMEDIATE");
    } catch (...) {
        // Releasing here, when BEGIN fails, keeps other writers of this process from waiting
        // behind a transaction that never started.
        if (queue_.owns_lock()) queue_.unlock();
        throw;
    }
}

void SqliteConnection::commit() {
    // If COMMIT throws, the mutex stays held until rollback releases it.
    exec("COMMIT");
    if (queue_.owns_lock()) queue_.unlock();
}

void SqliteConnection::rollback() {
    // Released however the ROLLBACK goes: SQLite may have ended the transaction itself.
    struct Release {
        std::unique_lock<std::mutex>& queue;
        ~Release() {
            if (queue.owns_lock()) queue.unlock();
        }
    } release{queue_};
    // The Release guard's destructor runs even when this exec throws.
    exec("ROLLBACK");
}

SqliteDatabase::SqliteDatabase(std::filesystem::path file) : file_(std::move(file)) {
    // The first connection is migrated before keep receives it, and it shares writers_ like every
    // later connection.
    auto first = std::make_unique<SqliteConnection>(file_, &writers_);
    migrate(*first);
    keep(std::move(first));
}

std::unique_ptr<Connection> SqliteDatabase::open_connection() {
    // All connections share writers_, so the transactions of this process run one after another.
    return std::make_unique<SqliteConnection>(file_, &writers_);
}

}  // namespace vorlane::server::db
