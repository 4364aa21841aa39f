/*
 * Reads and writes user profiles, which span the `users` row (id, display name) and the `profiles`
 * row holding the optional details. List fields are stored as JSON text and converted by
 * `read_list` and `list_text`. `find_profile_on` runs on a given connection so `update_profile`
 * can read its own write back inside the open transaction. `shared_credits` lists only projects
 * that two users have in common.
 */
#include "server/db/sql_profiles.hpp"

#include <nlohmann/json.hpp>

namespace vorlane::server::db {
namespace {

// Lists are stored as JSON arrays of strings; anything else reads as empty.
std::vector<std::string> read_list(const std::string& text) {
    // With exceptions disabled, malformed text parses to a discarded value rather than throwing,
    // so it fails the array check and gives an empty list. Non-string items are skipped: `["a", 3,
    // "b"]` reads as {"a", "b"}.
    auto list = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> items;
    if (!list.is_array()) return items;
    for (const auto& item : list) {
        if (item.is_string()) items.push_back(item.get<std::string>());
    }
    return items;
}

// An absent list becomes NULL, which the COALESCE in `update_profile` treats as "keep". An empty
// list becomes "[]" and replaces the stored one.
std::optional<std::string> list_text(const std::optional<std::vector<std::string>>& list) {
    if (!list) return std::nullopt;
    return nlohmann::json(*list).dump();
}

// The LEFT JOIN lets a user without a profile row still yield a profile, with every detail unset
// and both lists empty. Only an unknown user id gives nullopt.
std::optional<Profile> find_profile_on(Connection& connection, std::string_view user_id) {
    auto row = connection.prepare(
        "SELECT users.id, users.display_name, profiles.accent_color, profiles.photo_key, profiles.full_legal_name, "
        "profiles.location, profiles.bio, profiles.primary_instrument, profiles.additional_instruments, "
        "profiles.roles, profiles.ipn, profiles.isni, profiles.ipi "
        "FROM users LEFT JOIN profiles ON profiles.user_id = users.id WHERE users.id = ?");
    row.bind(user_id);
    if (!row.step()) return std::nullopt;
    return Profile{.user_id = row.text(0),
                   .display_name = row.text(1),
                   .accent_color = row.optional_text(2),
                   .photo_key = row.optional_text(3),
                   .full_legal_name = row.optional_text(4),
                   .location = row.optional_text(5),
                   .bio = row.optional_text(6),
                   .primary_instrument = row.optional_text(7),
                   .additional_instruments = read_list(row.optional_text(8).value_or("[]")),
                   .roles = read_list(row.optional_text(9).value_or("[]")),
                   .ipn = row.optional_text(10),
                   .isni = row.optional_text(11),
                   .ipi = row.optional_text(12)};
}

}  // namespace

// Returns the key the photo had before, or nullopt when there was none or no profile row exists.
// If there is no profile row, the UPDATE changes nothing.
std::optional<std::string> SqlProfiles::set_photo(std::string_view user_id, std::string_view key) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    auto row = connection->prepare("SELECT photo_key FROM profiles WHERE user_id = ?");
    row.bind(user_id);
    std::optional<std::string> previous = row.step() ? row.optional_text(0) : std::nullopt;
    connection->prepare("UPDATE profiles SET photo_key = ? WHERE user_id = ?").bind(key, user_id).run();
    transaction.commit();
    return previous;
}

std::optional<Profile> SqlProfiles::find_profile(std::string_view user_id) {
    auto connection = database_.connection();
    return find_profile_on(*connection, user_id);
}

// A display-name change goes to `users` and the other fields to `profiles`, within one
// transaction. The result is read back before commit, so it shows the stored values. It is nullopt
// for an unknown user.
std::optional<Profile> SqlProfiles::update_profile(std::string_view user_id, const ProfileChanges& changes) {
    auto connection = database_.connection();
    Transaction transaction(*connection);
    if (changes.display_name) {
        connection->prepare("UPDATE users SET display_name = ? WHERE id = ?").bind(*changes.display_name, user_id).run();
    }
    // Each nullable field takes two parameters: whether it changes, and its new value (NULL clears).
    auto changed = [](const FieldChange& change) { return change.has_value(); };
    auto value = [](const FieldChange& change) { return change ? *change : std::nullopt; };
    // The bound values must follow the placeholders pair by pair: 8 pairs of flag and value, then
    // the two lists, then `user_id`, 19 in all. The two lists use COALESCE, so they can be
    // replaced but never set to NULL.
    connection
        ->prepare("UPDATE profiles SET "
                  "accent_color = CASE WHEN ? THEN ? ELSE accent_color END, "
                  "full_legal_name = CASE WHEN ? THEN ? ELSE full_legal_name END, "
                  "location = CASE WHEN ? THEN ? ELSE location END, "
                  "bio = CASE WHEN ? THEN ? ELSE bio END, "
                  "primary_instrument = CASE WHEN ? THEN ? ELSE primary_instrument END, "
                  "ipn = CASE WHEN ? THEN ? ELSE ipn END, "
                  "isni = CASE WHEN ? THEN ? ELSE isni END, "
                  "ipi = CASE WHEN ? THEN ? ELSE ipi END, "
                  "additional_instruments = COALESCE(?, additional_instruments), "
                  "roles = COALESCE(?, roles) WHERE user_id = ?")
        .bind(changed(changes.accent_color), value(changes.accent_color), changed(changes.full_legal_name),
              value(changes.full_legal_name), changed(changes.location), value(changes.location),
              changed(changes.bio), value(changes.bio), changed(changes.primary_instrument),
              value(changes.primary_instrument), changed(changes.ipn), value(changes.ipn), changed(changes.isni),
              value(changes.isni), changed(changes.ipi), value(changes.ipi),
              list_text(changes.additional_instruments), list_text(changes.roles), user_id)
        .run();
    auto profile = find_profile_on(*connection, user_id);
    transaction.commit();
    return profile;
}

// Lists only projects where both the user and the viewer are members, newest first with the id
// breaking ties. Each entry gives the user's role and that user's own take and session counts.
std::vector<Credit> SqlProfiles::shared_credits(std::string_view user_id, std::string_view viewer_id) {
    auto connection = database_.connection();
    // Takes recorded outside a live session have no session_id and count for no session.
    auto row = connection->prepare(
        "SELECT projects.id, projects.name, member.role, "
        "(SELECT COUNT(DISTINCT takes.session_id) FROM takes "
        " WHERE takes.project_id = projects.id AND takes.user_id = member.user_id), "
        "(SELECT COUNT(*) FROM takes WHERE takes.project_id = projects.id AND takes.user_id = member.user_id) "
        "FROM project_members AS member "
        "JOIN project_members AS viewer ON viewer.project_id = member.project_id AND viewer.user_id = ? "
        "JOIN projects ON projects.id = member.project_id "
        "WHERE member.user_id = ? ORDER BY projects.created_at DESC, projects.id");
    // `viewer_id` comes first because its placeholder, in the JOIN, comes before the WHERE
    // clause's.
    row.bind(viewer_id, user_id);
    std::vector<Credit> credits;
    while (row.step()) {
        credits.push_back(Credit{.project_id = row.text(0), .project_name = row.text(1), .role = row.text(2),
                                 .session_count = row.integer(3), .take_count = row.integer(4)});
    }
    return credits;
}

}  // namespace vorlane::server::db
