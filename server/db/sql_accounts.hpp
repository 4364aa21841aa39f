/*
 * Declares the SQL-backed implementation of `AccountRepository`, whose methods run against a
 * borrowed `Database`.
 */
#pragma once

#include "server/db/accounts.hpp"
#include "server/db/database.hpp"

namespace vorlane::server::db {

// Every override opens its own connection from `database_`, so an instance holds no state of its
// own between calls.
class SqlAccounts final : public AccountRepository {
public:
    explicit SqlAccounts(Database& database) : database_(database) {}

    std::optional<User> create_user(const User& user, const std::string& password_hash) override;
    std::optional<Credentials> find_by_email(std::string_view email) override;
    std::optional<User> find_user(std::string_view id) override;
    void set_password(std::string_view user_id, const std::string& password_hash, int64_t now) override;
    std::expected<RemovedAccount, std::string> remove_user(std::string_view user_id) override;
    void add_token(std::string_view token_hash, std::string_view user_id, int64_t now, int64_t expires_at) override;
    std::optional<User> token_user(std::string_view token_hash, int64_t now) override;
    void revoke_token(std::string_view token_hash, int64_t now) override;
    void record_failed_sign_in(std::string_view email, std::string_view address, int64_t now) override;
    FailedSignIns failed_sign_ins_since(std::string_view email, std::string_view address, int64_t since) override;

private:
    // A reference, not owned: the `Database` passed to the constructor must outlive this object.
    Database& database_;
};

}  // namespace vorlane::server::db
