/*
 * Runs the user subcommand. run_user_command checks the action and address, makes sure the data
 * folder and its signing secret exist, opens the object store and the database, then hands over to
 * create, reset_password or remove. Each action first looks the account up by the normalized
 * address and prints one line for each change it makes. Exit statuses follow one scheme: 2 for a
 * usage error with the usage text, 1 for a failure, 0 for success.
 */
#include "server/admin/user_commands.hpp"

#include "base/utf8_text.hpp"
#include "base/uuid.hpp"
#include "server/admin/admin_options.hpp"
#include "server/admin/password_input.hpp"
#include "server/auth/credentials.hpp"
#include "server/auth/email.hpp"
#include "server/db/open_database.hpp"
#include "server/db/repositories.hpp"
#include "server/auth/secret.hpp"
#include "server/storage/open_object_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>

namespace vorlane::server {

const char* const user_usage = R"(usage:
  vorlane-server user create EMAIL [--display-name NAME] --data DIR
  vorlane-server user reset-password EMAIL --data DIR
  vorlane-server user remove EMAIL --data DIR

create          makes an account, also while sign-up is closed (--signup closed): the way to
                invite people to a private server. The display name defaults to the part of
                the address before "@".
reset-password  sets a new password and signs the account out everywhere.
remove          deletes the account, its sign-ins, profile and memberships. Takes it recorded
                stay in their projects, shown without a name. A project it owns passes to the
                member who joined it first; a project nobody else is in is deleted with its
                tracks, takes and audio, unless it holds takes recorded by others: then
                nothing is removed and the project is named.

New passwords (8 to 1024 bytes) are asked for twice at a terminal without being shown, or
read as one line from standard input otherwise, e.g.
  printf '%s\n' "$PASSWORD" | vorlane-server user create ann@example.org --data DIR
They are never taken from the command line. These commands may run while the server does.
--data can also come from VORLANE_DATA.
)";

namespace {

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vorlane-server user: %s\n\n%s", message.c_str(), user_usage);
    return 2;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "vorlane-server user: %s\n", message.c_str());
    return 1;
}

std::expected<std::string, std::string> new_password() {
    // The password is read first, then checked by new_password_problem; any message it gives
    // becomes the error.
    auto password = read_new_password();
    if (!password) return password;
    if (auto problem = new_password_problem(*password)) return std::unexpected(*problem);
    return password;
}

int create(db::Repositories& repos, const std::string& email, const AdminArgs& args) {
    std::string display_name = email.substr(0, email.find('@'));
    if (auto name = args.options.find("display-name"); name != args.options.end()) {
        display_name = trimmed(name->second);
        // The limit is checked on the byte length of the trimmed name, which must also be valid
        // UTF-8.
        if (display_name.empty() || display_name.size() > 100 || !is_valid_utf8(display_name)) {
            return usage_error("--display-name wants a name of 1 to 100 characters");
        }
    }
    // Checked before the password is asked for, so a taken address fails without a prompt.
    if (repos.accounts->find_by_email(email)) return failure(fmt::format("{} already has an account", email));
    auto password = new_password();
    if (!password) return failure(password.error());
    db::User user{.id = Uuid::new_v4().to_string(), .email = email, .display_name = display_name,
                  .created_at = db::now_ms()};
    // A refused insert is reported the same way as an address found taken.
    if (!repos.accounts->create_user(user, hash_password(*password))) {
        return failure(fmt::format("{} already has an account", email));
    }
    std::printf("created the account %s (%s) for %s\n", user.id.c_str(), display_name.c_str(), email.c_str());
    return 0;
}

int reset_password(db::Repositories& repos, const std::string& email) {
    auto account = repos.accounts->find_by_email(email);
    if (!account) return failure(fmt::format("no account has the address {}", email));
    auto password = new_password();
    if (!password) return failure(password.error());
    repos.accounts->set_password(account->user.id, hash_password(*password), db::now_ms());
    std::printf("set a new password for %s and signed it out everywhere\n", email.c_str());
    return 0;
}

int remove(db::Repositories& repos, ObjectStore& objects, const std::string& email) {
    auto account = repos.accounts->find_by_email(email);
    if (!account) return failure(fmt::format("no account has the address {}", email));
    // The database rows are removed first; files in the object store are removed only after this
    // succeeds.
    auto removed = repos.accounts->remove_user(account->user.id);
    if (!removed) return failure(fmt::format("{} was not removed: {}", email, removed.error()));
    // The rows are gone; the audio and photo files they named go after them. Names read from
    // the database are checked as keys before they become paths.
    for (const auto& project : removed->deleted_projects) {
        // Each deleted project's files sit under "takes/{id}" in the store and are removed as one
        // folder.
        objects.remove_folder(fmt::format("takes/{}", project));
        std::printf("deleted the project %s, which nobody else was in\n", project.c_str());
    }
    // The profile photo is removed by its key only when the account had one.
    if (removed->photo_key) objects.remove(*removed->photo_key);
    for (const auto& [project, owner] : removed->handed_over) {
        std::printf("the project %s now belongs to %s\n", project.c_str(), owner.c_str());
    }
    std::printf("removed the account of %s\n", email.c_str());
    return 0;
}

}  // namespace

int run_user_command(std::span<const std::string> args, const Environment& environment) {
    // "display-name" is the only option the command takes itself; --data and all others go to the
    // server options.
    auto parsed = parse_admin_args(args, {"display-name"}, environment);
    if (!parsed) return usage_error(parsed.error());
    if (parsed->words.size() != 2) return usage_error("give an action and one e-mail address");
    const std::string& action = parsed->words[0];
    if (action != "create" && action != "reset-password" && action != "remove") {
        return usage_error(fmt::format("unknown action {}", action));
    }
    // Create is the only action with an option of its own, so any option given here is
    // --display-name.
    if (action != "create" && !parsed->options.empty()) return usage_error("--display-name is only for create");
    // The normalized form is the one that is checked, looked up and stored.
    std::string email = normalized_email(parsed->words[1]);
    if (!is_plausible_email(email)) return usage_error(fmt::format("not an e-mail address: {}", parsed->words[1]));

    const auto& data_dir = parsed->config.data_dir;
    std::error_code ec;
    // The folder is created if missing and set to owner-only access before the secret file is
    // placed in it.
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return failure(fmt::format("cannot create the data folder {}: {}", data_dir.string(), ec.message()));
    ::chmod(data_dir.c_str(), 0700);
    // The object store is opened with a signer built from the secret in this folder.
    auto secret = load_or_create_secret(secret_file(data_dir));
    if (!secret) return failure(secret.error());
    UrlSigner signer(*secret, "");
    auto objects = open_object_store(parsed->config, signer);
    if (!objects) return failure(objects.error());
    // Database errors thrown while opening the database or during any action end as a failure with
    // status 1.
    try {
        auto database = db::open_database(parsed->config);
        auto repos = db::sql_repositories(*database);
        if (action == "create") return create(repos, email, *parsed);
        if (action == "reset-password") return reset_password(repos, email);
        // objects holds the opened store, so it is dereferenced twice to reach it.
        return remove(repos, **objects, email);
    } catch (const db::DatabaseError& e) {
        return failure(e.what());
    }
}

}  // namespace vorlane::server
