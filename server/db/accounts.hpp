// Accounts, their bearer tokens and the record of failed sign-ins.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane::server::db {

struct User {
    std::string id;
    std::string email;  // lower case
    std::string display_name;
    int64_t created_at = 0;
};

struct Credentials {
    User user;
    std::string password_hash;
};

struct FailedSignIns {
    int for_email = 0;
    int from_address = 0;
};

// What removing an account did beyond the account itself.
struct RemovedAccount {
    // Projects handed to another member: {project id, new owner's user id}.
    std::vector<std::pair<std::string, std::string>> handed_over;
    // Projects deleted with everything in them: nobody else was in them and every take was the
    // removed user's own. Their objects are the caller's to delete.
    std::vector<std::string> deleted_projects;
    std::optional<std::string> photo_key;
};

class AccountRepository {
public:
    virtual ~AccountRepository() = default;

    // Creates the user and their empty profile; nothing when the e-mail is taken.
    virtual std::optional<User> create_user(const User& user, const std::string& password_hash) = 0;
    virtual std::optional<Credentials> find_by_email(std::string_view email) = 0;
    virtual std::optional<User> find_user(std::string_view id) = 0;
    // Sets a new password and revokes every token the user holds.
    virtual void set_password(std::string_view user_id, const std::string& password_hash, int64_t now) = 0;

    // Removes the account, its tokens, profile and memberships. Takes it recorded in projects
    // that stay are kept without a user. A project it owns passes to the member who joined
    // first; one without other members is deleted, unless it holds takes recorded by others,
    // which refuses the whole removal (the error names the project).
    virtual std::expected<RemovedAccount, std::string> remove_user(std::string_view user_id) = 0;

    virtual void add_token(std::string_view token_hash, std::string_view user_id, int64_t now, int64_t expires_at) = 0;
    // The user of a token that is neither expired nor revoked.
    virtual std::optional<User> token_user(std::string_view token_hash, int64_t now) = 0;
    virtual void revoke_token(std::string_view token_hash, int64_t now) = 0;

    virtual void record_failed_sign_in(std::string_view email, std::string_view address, int64_t now) = 0;
    virtual FailedSignIns failed_sign_ins_since(std::string_view email, std::string_view address, int64_t since) = 0;
};

}  // namespace vorlane::server::db
