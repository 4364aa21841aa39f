// Every repository the routes use, behind interfaces a second database can implement.
#pragma once

#include "server/db/accounts.hpp"
#include "server/db/profiles.hpp"
#include "server/db/projects.hpp"
#include "server/db/database.hpp"
#include "server/db/takes.hpp"

#include <memory>

namespace vorlane::server::db {

struct Repositories {
    std::unique_ptr<AccountRepository> accounts;
    std::unique_ptr<ProjectRepository> projects;
    std::unique_ptr<TakeRepository> takes;
    std::unique_ptr<ProfileRepository> profiles;
};

Repositories sql_repositories(Database& database);

}  // namespace vorlane::server::db
