/*
 * Runs the database interface over libpq. Each connection prepares a statement once per SQL text
 * under a generated name, rewriting "?" parameters into numbered ones. A `PostgresStatement`
 * collects bound values as text, runs the prepared statement on its first step and then walks the
 * result rows. Failures in preparing, running or committing become `DatabaseError`, flagged when
 * the SQLSTATE is a unique violation. Write transactions take one advisory lock, and the first
 * connection migrates the schema before joining the pool.
 */
#include "server/db/postgresql.hpp"

#include "server/db/schema.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

namespace vorlane::server::db {
namespace {

// Any number: all write transactions of all servers take this one.
constexpr int64_t write_lock_id = 0x566f726c616e65;  // "Vorlane"

// The SQLSTATE that `DatabaseError::is_unique_violation` reports.
constexpr const char* unique_violation = "23505";

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Prefers the result's message, falls back to the connection's, and trims the trailing newline and
// spaces libpq adds.
std::string error_text(const PGresult* result, PGconn* conn) {
    std::string message = result ? PQresultErrorMessage(result) : "";
    if (message.empty()) message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// Holds the statement name and SQL by reference into the connection's `statements_` entry, which
// stays in place as later statements are added. A statement must not outlive its connection.
class PostgresStatement final : public StatementDriver {
public:
    PostgresStatement(PostgresConnection& connection, const std::string& name, int parameters, std::string_view sql)
        : connection_(connection), name_(name), sql_(sql), parameters_(static_cast<size_t>(parameters)) {}

    // Parameters never bound stay empty and are sent as NULL.
    void bind_null(int index) override { parameter(index).reset(); }
    void bind_integer(int index, int64_t value) override { parameter(index) = std::to_string(value); }
    void bind_text(int index, std::string_view value) override { parameter(index) = std::string(value); }

    // The query runs on the first step. `row_` starts at -1, so the first step moves to row 0. A
    // command returns no rows, so `run()` stops after one step.
    bool step() override {
        if (!result_) run();
        return ++row_ < PQntuples(result_.get());
    }

    bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }
    int64_t integer(int column) const override {
        const char* value = PQgetvalue(result_.get(), row_, column);
        std::string_view digits(value, static_cast<size_t>(PQgetlength(result_.get(), row_, column)));
        // Values arrive as text. A boolean column comes as "t" or "f" and is answered as 1 or 0.
        // Other text is parsed as a decimal number, and text that does not parse leaves 0.
        if (digits == "t" || digits == "f") return digits == "t";
        int64_t number = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
        return number;
    }
    std::string text(int column) const override {
        return std::string(PQgetvalue(result_.get(), row_, column),
                           static_cast<size_t>(PQgetlength(result_.get(), row_, column)));
    }

private:
    // Indexes are 1-based like the "$n" numbers. A bind past the count found in the SQL throws
    // instead of growing the list.
    std::optional<std::string>& parameter(int index) {
        if (index < 1 || static_cast<size_t>(index) > parameters_.size()) {
            throw DatabaseError(fmt::format("binding parameter {} of \"{}\", which has {}", index, sql_, parameters_.size()));
        }
        return parameters_[static_cast<size_t>(index - 1)];
    }

    void run() {
        std::vector<const char*> values;
        values.reserve(parameters_.size());
        // An empty value goes as a null pointer, which libpq sends as SQL NULL.
        for (const auto& value : parameters_) values.push_back(value ? value->c_str() : nullptr);
        result_.reset(PQexecPrepared(connection_.handle(), name_.c_str(), static_cast<int>(values.size()), values.data(),
                                     nullptr, nullptr, 0));
        auto status = PQresultStatus(result_.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            const char* state = result_ ? PQresultErrorField(result_.get(), PG_DIAG_SQLSTATE) : nullptr;
            throw DatabaseError(fmt::format("running \"{}\": {}", sql_, error_text(result_.get(), connection_.handle())),
                                state && std::string_view(state) == unique_violation);
        }
        // The affected row count comes as text. An empty string, from a command that reports none,
        // is taken as 0.
        const char* changed = PQcmdTuples(result_.get());
        connection_.set_changes(changed && *changed ? std::stoll(changed) : 0);
    }

    PostgresConnection& connection_;
    const std::string& name_;
    std::string_view sql_;
    std::vector<std::optional<std::string>> parameters_;
    Result result_;
    int row_ = -1;
};

}  // namespace

// Example: "SELECT '?', ? WHERE a = ?" becomes "SELECT '?', $1 WHERE a = $2" with count 2. Only
// the same quote character closes a quoted run. A doubled '' inside text closes and reopens it, so
// the state stays right.
std::pair<std::string, int> numbered_parameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int count = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += fmt::format("${}", ++count);
        } else {
            out += c;
        }
    }
    return {std::move(out), count};
}

PostgresConnection::PostgresConnection(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
        // A null handle means libpq could not allocate one.
        std::string message = conn_ ? error_text(nullptr, conn_) : "out of memory";
        PQfinish(conn_);
        throw DatabaseError(fmt::format("cannot connect to the PostgreSQL database: {}", message));
    }
    // Notices ("relation already exists, skipping") are not this server's log.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

// Wrapping the result first clears it on every path, including the throw.
void PostgresConnection::check(PGresult* raw, std::string_view doing) {
    Result result(raw);
    auto status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return;
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    throw DatabaseError(fmt::format("{}: {}", doing, error_text(result.get(), conn_)),
                        state && std::string_view(state) == unique_violation);
}

Statement PostgresConnection::prepare(std::string_view sql) {
    auto found = statements_.find(std::string(sql));
    if (found == statements_.end()) {
        auto [numbered, count] = numbered_parameters(sql);
        // Names run "s1", "s2"… in order of first use. The map only grows, so no name is reused on
        // this connection.
        std::string name = fmt::format("s{}", statements_.size() + 1);
        check(PQprepare(conn_, name.c_str(), numbered.c_str(), 0, nullptr), fmt::format("preparing \"{}\"", sql));
        // Keyed by the SQL as written with "?", so the same text finds the prepared statement
        // again.
        found = statements_.emplace(std::string(sql), std::pair{std::move(name), count}).first;
    }
    return Statement(std::make_unique<PostgresStatement>(*this, found->second.first, found->second.second, found->first));
}

void PostgresConnection::exec(std::string_view sql) {
    std::string owned(sql);
    // Only the first 80 characters go into the message, which keeps long multi-statement SQL out
    // of the error.
    check(PQexec(conn_, owned.c_str()), fmt::format("running \"{}\"", owned.substr(0, 80)));
}

bool PostgresConnection::usable() const {
    // A connection inside a transaction, or in a failed one, is not pooled. The lease then drops
    // it, and closing the session ends that transaction on the server.
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

// The transaction-level advisory lock is released by COMMIT or ROLLBACK. A write transaction waits
// here until every other server's current one ends.
void PostgresConnection::begin() { exec(fmt::format("BEGIN; SELECT pg_advisory_xact_lock({})", write_lock_id)); }

void PostgresConnection::commit() {
    Result result(PQexec(conn_, "COMMIT"));
    // A transaction a failed statement ended answers COMMIT with a rollback, not an error.
    if (PQresultStatus(result.get()) == PGRES_COMMAND_OK && std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
        throw DatabaseError("committing: the transaction had failed and was rolled back");
    }
    // Ownership passes to `check`, which clears the result.
    check(result.release(), "committing");
}

void PostgresConnection::rollback() { exec("ROLLBACK"); }

PostgresDatabase::PostgresDatabase(std::string url) : url_(std::move(url)) {
    // The schema is migrated before any lease can be handed out. This connection then becomes the
    // pool's first idle one.
    auto first = std::make_unique<PostgresConnection>(url_);
    migrate(*first);
    keep(std::move(first));
}

std::unique_ptr<Connection> PostgresDatabase::open_connection() { return std::make_unique<PostgresConnection>(url_); }

}  // namespace vorlane::server::db
