/*
 * Lends pooled database connections, guards transactions so they roll back unless committed, and
 * converts times to the stored millisecond form and to ISO text. `connection()` takes an idle
 * connection or opens a new one. The `Lease` destructor hands a usable connection back through
 * `keep`. The mutex is held only around the idle list, so opening a connection never blocks other
 * callers.
 */
#include "server/db/database.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace vorlane::server::db {

std::optional<int64_t> Statement::optional_integer(int column) const {
    if (is_null(column)) return std::nullopt;
    return integer(column);
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

// Destructors must not throw, so a failed rollback is swallowed; a committed transaction skips the
// rollback.
Transaction::~Transaction() {
    if (done_) return;
    try {
        connection_.rollback();
    } catch (const DatabaseError&) {
        // The transaction is gone already: the database rolled it back itself, or the
        // connection was lost, which the pool sees.
    }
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
    return Lease(*this, open_connection());
}

void Database::keep(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
}

Database::Lease::~Lease() {
    // A moved-from lease holds no connection, and an unusable one is destroyed instead of pooled.
    if (connection_ && connection_->usable()) owner_.keep(std::move(connection_));
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Example: 1500 gives "1970-01-01T00:00:01.500Z", with the milliseconds taken from the remainder.
std::string iso_time(int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

}  // namespace vorlane::server::db
