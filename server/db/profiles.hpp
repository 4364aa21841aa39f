// Musician profiles and the credits drawn from the projects they worked on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlane::server::db {

class ProfileRepository {
public:
    virtual ~ProfileRepository() = default;

    // Makes `key` the user's photo; answers the photo it replaces.
    virtual std::optional<std::string> set_photo(std::string_view user_id, std::string_view key) = 0;
};

}  // namespace vorlane::server::db
