// Musician profiles and the credits drawn from the projects they worked on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::server::db {

struct Profile {
    std::string user_id;
    std::string display_name;  // kept with the account
    std::optional<std::string> accent_color;
    std::optional<std::string> photo_key;
    std::optional<std::string> full_legal_name;
    std::optional<std::string> location;
    std::optional<std::string> bio;
    std::optional<std::string> primary_instrument;
    std::vector<std::string> additional_instruments;
    std::vector<std::string> roles;
    std::optional<std::string> ipn;
    std::optional<std::string> isni;
    std::optional<std::string> ipi;
};

// A change to a field that may be empty: absent keeps it, an empty inner value clears it.
using FieldChange = std::optional<std::optional<std::string>>;

// What a profile update sets; absent members are kept.
struct ProfileChanges {
    std::optional<std::string> display_name;
    FieldChange accent_color;
    FieldChange full_legal_name;
    FieldChange location;
    FieldChange bio;
    FieldChange primary_instrument;
    FieldChange ipn;
    FieldChange isni;
    FieldChange ipi;
    std::optional<std::vector<std::string>> additional_instruments;
    std::optional<std::vector<std::string>> roles;
};

// A project a user worked on.
struct Credit {
    std::string project_id;
    std::string project_name;
    std::string role;
    int64_t session_count = 0;
    int64_t take_count = 0;
};

class ProfileRepository {
public:
    virtual ~ProfileRepository() = default;

    // Makes `key` the user's photo; answers the photo it replaces.
    virtual std::optional<std::string> set_photo(std::string_view user_id, std::string_view key) = 0;

    // Nothing for an unknown user.
    virtual std::optional<Profile> find_profile(std::string_view user_id) = 0;
    // Nothing for an unknown user.
    virtual std::optional<Profile> update_profile(std::string_view user_id, const ProfileChanges& changes) = 0;
    // The user's projects that `viewer_id` is a member of too, newest first.
    virtual std::vector<Credit> shared_credits(std::string_view user_id, std::string_view viewer_id) = 0;
};

}  // namespace vorlane::server::db
