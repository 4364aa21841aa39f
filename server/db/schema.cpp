#include "server/db/schema.hpp"

#include <fmt/format.h>

#include <array>

namespace vorlane::server::db {
namespace {

// Times are milliseconds since the Unix epoch; lists inside a row are JSON text.
// Never edit a migration once released: add the next one.
constexpr std::array migrations = {
    // 1: accounts, projects, tracks, takes and what hangs off them.
    R"sql(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    display_name TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE auth_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    revoked_at INTEGER
);
CREATE INDEX auth_tokens_user ON auth_tokens(user_id);
CREATE TABLE profiles (
    user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    accent_color TEXT,
    photo_key TEXT,
    full_legal_name TEXT,
    location TEXT,
    bio TEXT,
    primary_instrument TEXT,
    additional_instruments TEXT NOT NULL DEFAULT '[]',
    roles TEXT NOT NULL DEFAULT '[]',
    ipn TEXT,
    isni TEXT,
    ipi TEXT
);
CREATE TABLE projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    genre TEXT NOT NULL DEFAULT '',
    key_signature TEXT NOT NULL DEFAULT '',
    bpm INTEGER NOT NULL,
    time_sig TEXT NOT NULL,
    sample_rate INTEGER NOT NULL,
    owner_id TEXT NOT NULL REFERENCES users(id),
    allow_collaborator_flac INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE project_members (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    joined_at INTEGER NOT NULL,
    PRIMARY KEY (project_id, user_id)
);
CREATE INDEX project_members_user ON project_members(user_id);
CREATE TABLE invites (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    short_code TEXT NOT NULL UNIQUE,
    token TEXT NOT NULL UNIQUE,
    created_by TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE TABLE tracks (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    position INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    deleted_at INTEGER
);
CREATE INDEX tracks_project ON tracks(project_id, position);
CREATE TABLE takes (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    session_id TEXT,
    sample_rate INTEGER NOT NULL,
    duration_ms INTEGER,
    start_frame INTEGER NOT NULL DEFAULT 0,
    upload_status TEXT NOT NULL,
    opus_key TEXT,
    flac_key TEXT NOT NULL,
    comp_pass INTEGER NOT NULL,
    notes TEXT NOT NULL DEFAULT '',
    recorded_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (track_id, comp_pass)
);
CREATE INDEX takes_project ON takes(project_id, recorded_at);
CREATE TABLE shared_state (
    project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
    json TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    updated_by TEXT
);
CREATE TABLE activity (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    event_type TEXT NOT NULL,
    payload TEXT NOT NULL DEFAULT '{}',
    created_at INTEGER NOT NULL
);
CREATE INDEX activity_project ON activity(project_id, id);
)sql",
    // 2: failed sign-ins, kept in the database so the limit holds across restarts and servers.
    R"sql(
CREATE TABLE sign_in_failures (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    email TEXT NOT NULL,
    address TEXT NOT NULL,
    at INTEGER NOT NULL
);
CREATE INDEX sign_in_failures_email ON sign_in_failures(email, at);
CREATE INDEX sign_in_failures_address ON sign_in_failures(address, at);
)sql",
};

int user_version(Connection& connection) {
    auto statement = connection.prepare("PRAGMA user_version");
    statement.step();
    return static_cast<int>(statement.integer(0));
}

}  // namespace

// There are two migrations, so the latest version is 2.
int latest_schema_version() { return static_cast<int>(migrations.size()); }

void migrate(Connection& connection) {
    int current = user_version(connection);
    // A database written by a newer server is refused rather than used with tables this code does
    // not know.
    if (current > latest_schema_version()) {
        throw SqliteError(SQLITE_ERROR,
                          fmt::format("the database has schema version {}, newer than this server's {}: "
                                      "run a newer vorlane-server",
                                      current, latest_schema_version()));
    }
    // Example: a fresh database at 0 runs migrations 1 and 2, one at 1 runs only 2, and one at 2
    // runs none.
    for (int version = current + 1; version <= latest_schema_version(); ++version) {
        // Each version gets its own transaction, so migrations already committed stay in place
        // when a later one fails.
        Transaction transaction(connection);
        // `exec` runs the whole text, since a migration holds several statements.
        connection.exec(migrations[static_cast<size_t>(version - 1)]);
        // The version changes inside the same transaction, so it moves only when the migration's
        // tables were created too.
        connection.exec(fmt::format("PRAGMA user_version = {}", version));
        transaction.commit();
    }
}

}  // namespace vorlane::server::db
