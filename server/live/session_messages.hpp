// The session channel's text messages: what a client may send, checked before it is relayed,
// and the texts the server sends. Every message is a JSON object {"type", "payload"}.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::server::live {

inline constexpr size_t max_text_bytes = 16 * 1024;
inline constexpr size_t min_packet_bytes = 5;
inline constexpr size_t max_packet_bytes = 4004;

// A message a client may send. Relays forward the client's own text unchanged.
struct ClientMessage {
    enum class Kind { session_setting, mix_state };
    Kind kind = Kind::session_setting;
    std::string setting;                     // session_setting: `setting.type`
    std::optional<uint64_t> position_frame;  // play/stop `position_frames`, set_position `frame`,
                                             // start_recording `start_frame`
};

// The error is why the text is dropped; it never quotes the text.
std::expected<ClientMessage, std::string> parse_client_message(std::string_view text);

std::string participant_joined(std::string_view user_id, std::string_view display_name);
std::string participant_left(std::string_view user_id);
std::string control_changed(std::string_view controller_id);
std::string transport_snapshot(bool playing, uint64_t position_frame);
std::string state_sync(const std::optional<std::string>& controller_id, const std::vector<std::string>& participant_ids,
                       bool playing, uint64_t position_frame);
std::string take_upload_status_changed(std::string_view take_id, std::string_view track_id, std::string_view status);
std::string session_error(std::string_view message);
// A message without a payload of its own ("session_started", "tracks_changed", ...).
std::string bare_message(std::string_view type);

}  // namespace vorlane::server::live
