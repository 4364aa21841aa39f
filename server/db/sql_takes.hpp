/*
 * Declares the TakeRepository implementation on the generic Database interface. It keeps only a
 * borrowed Database, which must outlive it, and each method asks that Database for its own
 * connection.
 */
#pragma once

#include "server/db/database.hpp"
#include "server/db/takes.hpp"

namespace vorlane::server::db {

class SqlTakes final : public TakeRepository {
public:
    explicit SqlTakes(Database& database) : database_(database) {}

    std::expected<Take, RegisterError> register_take(const TakeRegistration& registration) override;
    std::optional<Take> find_take(std::string_view id) override;
    StatusChange advance_status(std::string_view take_id, std::string_view status,
                                const std::optional<std::string>& opus_key, int64_t now) override;
    std::vector<Take> track_takes(std::string_view track_id) override;
    std::vector<VaultTake> vault(std::string_view project_id, std::optional<int> limit) override;
    void set_notes(std::string_view take_id, std::string_view notes, int64_t now) override;

private:
    Database& database_;
};

}  // namespace vorlane::server::db
