// Takes: registration, upload status, lists, the vault and notes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::server::db {

// Upload states only move forward: registered → proxy_ready → ready.
inline constexpr std::string_view take_registered = "registered";
inline constexpr std::string_view take_proxy_ready = "proxy_ready";
inline constexpr std::string_view take_ready = "ready";

struct Take {
    std::string id;
    std::string project_id;
    std::string track_id;
    std::optional<std::string> user_id;  // nothing once the recording account is removed
    std::optional<std::string> session_id;
    uint32_t sample_rate = 0;
    std::optional<int64_t> duration_ms;
    int64_t start_frame = 0;
    std::string upload_status;
    std::optional<std::string> opus_key;
    std::string flac_key;
    int64_t comp_pass = 0;
    std::string notes;
    int64_t recorded_at = 0;
};

// A take as the vault lists it: with its track's name and its recording user's.
struct VaultTake {
    Take take;
    std::string track_name;
    std::optional<std::string> user_name;
};

struct TakeRegistration {
    std::string id;
    std::string project_id;
    std::string track_id;
    std::string user_id;
    uint32_t sample_rate = 0;
    std::optional<int64_t> duration_ms;  // nothing: kept (or unknown on a new take)
    std::optional<int64_t> start_frame;  // nothing: kept (or 0 on a new take)
    std::string flac_key;
    int64_t now = 0;
};

enum class RegisterError {
    taken,  // the id belongs to another user's take or another track's
};

struct StatusChange {
    std::string status;  // the take's status after the call
    bool changed = false;
};

class TakeRepository {
public:
    virtual ~TakeRepository() = default;

    // Creates the take, with the next comp pass of its track; a repeat by the same user on the
    // same track updates only the duration and start it names and keeps the status.
    virtual std::expected<Take, RegisterError> register_take(const TakeRegistration& registration) = 0;
    virtual std::optional<Take> find_take(std::string_view id) = 0;
    // Moves the take forward to `status` (never back); `opus_key` is recorded when given. The
    // first step out of "registered" adds the project's "take_recorded" activity, in the
    // same transaction.
    virtual StatusChange advance_status(std::string_view take_id, std::string_view status,
                                        const std::optional<std::string>& opus_key, int64_t now) = 0;
    // Every take of the track, in comp-pass order.
    virtual std::vector<Take> track_takes(std::string_view track_id) = 0;
    // The project's takes, newest first; at most `limit` when given.
    virtual std::vector<VaultTake> vault(std::string_view project_id, std::optional<int> limit) = 0;
    virtual void set_notes(std::string_view take_id, std::string_view notes, int64_t now) = 0;
};

}  // namespace vorlane::server::db
