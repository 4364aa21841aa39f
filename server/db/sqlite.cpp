#include "server/db/sqlite.hpp"

#include "server/db/schema.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <utility>

namespace vorlane::server::db {
namespace {

[[noreturn]] void fail(sqlite3* db, int code, std::string_view doing) {
    throw SqliteError(sqlite3_extended_errcode(db),
                      fmt::format("{}: {} ({})", doing, sqlite3_errmsg(db), sqlite3_errstr(code)));
}

}  // namespace

Statement::Statement(Statement&& other) noexcept : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement::~Statement() {
    if (statement_) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
}

void Statement::check(int code, int index) const {
    if (code != SQLITE_OK) fail(db_, code, fmt::format("binding parameter {} of \"{}\"", index, sqlite3_sql(statement_)));
}

void Statement::bind_one(int index, std::nullptr_t) { check(sqlite3_bind_null(statement_, index), index); }
void Statement::bind_integer(int index, int64_t value) { check(sqlite3_bind_int64(statement_, index, value), index); }
void Statement::bind_one(int index, std::string_view value) {
    check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), index);
}

bool Statement::step() {
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    fail(db_, code, fmt::format("running \"{}\"", sqlite3_sql(statement_)));
}

void Statement::run() {
    while (step()) {
    }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }
std::string Statement::text(int column) const {
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}
std::optional<int64_t> Statement::optional_integer(int column) const {
    if (is_null(column)) return std::nullopt;
    return integer(column);
}
std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

Connection::Connection(const std::filesystem::path& file, std::mutex* writers) : writers_(writers) {
    int code = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        throw SqliteError(code, fmt::format("cannot open {}: {}", file.string(), message));
    }
    sqlite3_extended_result_codes(db_, 1);
    // Writers wait for each other instead of failing; an acknowledged change is on disk.
    sqlite3_busy_timeout(db_, 10000);
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = FULL");
    exec("PRAGMA foreign_keys = ON");
}

Connection::~Connection() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

Statement Connection::prepare(std::string_view sql) {
    auto found = statements_.find(std::string(sql));
    if (found == statements_.end()) {
        sqlite3_stmt* statement = nullptr;
        int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
        if (code != SQLITE_OK) fail(db_, code, fmt::format("preparing \"{}\"", sql));
        found = statements_.emplace(std::string(sql), statement).first;
    }
    return Statement(db_, found->second);
}

void Connection::exec(std::string_view sql) {
    std::string owned(sql);
    char* error = nullptr;
    int code = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(code);
        sqlite3_free(error);
        throw SqliteError(sqlite3_extended_errcode(db_), fmt::format("running \"{}\": {}", owned.substr(0, 80), message));
    }
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    if (connection_.writers()) queue_ = std::unique_lock(*connection_.writers());
    connection_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!done_) {
        try {
            connection_.exec("ROLLBACK");
        } catch (const SqliteError&) {
            // The transaction is gone already (SQLite rolls back by itself on some errors).
        }
    }
}

void Transaction::commit() {
    connection_.exec("COMMIT");
    done_ = true;
}

Database::Database(std::filesystem::path file) : file_(std::move(file)) {
    auto first = std::make_unique<Connection>(file_, &writers_);
    migrate(*first);
    idle_.push_back(std::move(first));
}

Database::Lease Database::connection() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(connection));
        }
    }
    return Lease(*this, std::make_unique<Connection>(file_, &writers_));
}

Database::Lease::~Lease() {
    if (!connection_) return;
    std::lock_guard lock(owner_.mutex_);
    owner_.idle_.push_back(std::move(connection_));
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_time(int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

}  // namespace vorlane::server::db
