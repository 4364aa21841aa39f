/*
 * Checks the text messages a client sends on the session channel and builds the JSON texts the
 * server sends. Every text comes from `message`, which wraps a type and a payload object.
 * `parse_client_message` applies its checks in a fixed order: size, JSON object, string type,
 * payload object, nonce, then rules for each type. Only `mix_state` and `session_setting` are
 * accepted. The result keeps only the kind, the setting type and an optional frame, while the
 * client's own text is what gets relayed.
 */
#include "server/live/session_messages.hpp"

#include <nlohmann/json.hpp>

namespace vorlane::server::live {
namespace {

using Json = nlohmann::ordered_json;

// Uses ordered_json, so "type" is always written before "payload". For example,
// `message("participant_left", {{"user_id","u1"}})` gives
// `{"type":"participant_left","payload":{"user_id":"u1"}}`.
std::string message(std::string_view type, Json payload) {
    return Json{{"type", type}, {"payload", std::move(payload)}}.dump();
}

// Returns false both when the member is absent and when it holds a non-string value, such as
// `"type": 3`.
bool has_string(const Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string();
}

// Only unsigned JSON numbers count as frames. A negative number, or a float such as 12.0 or 12.5,
// gives nullopt instead of a frame.
std::optional<uint64_t> frame_of(const Json& setting, const char* name) {
    auto it = setting.find(name);
    if (it == setting.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
}

}  // namespace

std::expected<ClientMessage, std::string> parse_client_message(std::string_view text) {
    // The size is checked before parsing, so an oversized text is never parsed. The limit is 16 *
    // 1024 = 16384 bytes: 16384 passes and 16385 is refused.
    if (text.size() > max_text_bytes) return std::unexpected("larger than 16 KiB");
    // With exceptions turned off, malformed input gives a discarded value instead of throwing.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected("not a JSON object");
    if (!has_string(parsed, "type")) return std::unexpected("no type");
    auto payload = parsed.find("payload");
    if (payload == parsed.end() || !payload->is_object()) return std::unexpected("no payload object");
    // get_ref cannot throw here because has_string has already confirmed a string is present.
    const std::string& type = parsed["type"].get_ref<const std::string&>();
    // The nonce is required for every type and is checked before the type is dispatched, so even
    // an unknown type without a nonce reports the missing nonce.
    if (!has_string(*payload, "nonce")) return std::unexpected(type + " without a nonce");

    ClientMessage out;
    // mix_state only needs a string track_id and an object action. `setting` and `position_frame`
    // stay empty.
    if (type == "mix_state") {
        auto action = payload->find("action");
        if (!has_string(*payload, "track_id") || action == payload->end() || !action->is_object()) {
            return std::unexpected("mix_state without a track_id and an action");
        }
        out.kind = ClientMessage::Kind::mix_state;
        return out;
    }
    // Any other type is refused here, including the server's own message types such as
    // "participant_joined".
    if (type != "session_setting") return std::unexpected("a type clients may not send");
    auto setting = payload->find("setting");
    if (setting == payload->end() || !setting->is_object() || !has_string(*setting, "type")) {
        return std::unexpected("session_setting without a setting type");
    }
    // Any string is accepted as the setting type, but only the four names below read a frame. A
    // missing or non-unsigned frame leaves position_frame empty without an error:
    // `{"type":"play"}` gives setting "play" and no frame.
    out.setting = (*setting)["type"].get<std::string>();
    // play and stop read the plural "position_frames", while set_position reads "frame".
    if (out.setting == "play" || out.setting == "stop") out.position_frame = frame_of(*setting, "position_frames");
    if (out.setting == "set_position") out.position_frame = frame_of(*setting, "frame");
    if (out.setting == "start_recording") out.position_frame = frame_of(*setting, "start_frame");
    return out;
}

std::string participant_joined(std::string_view user_id, std::string_view display_name) {
    return message("participant_joined", {{"user_id", user_id}, {"display_name", display_name}});
}

std::string participant_left(std::string_view user_id) { return message("participant_left", {{"user_id", user_id}}); }

std::string control_changed(std::string_view controller_id) {
    return message("control_changed", {{"controller_id", controller_id}});
}

std::string transport_snapshot(bool playing, uint64_t position_frame) {
    return message("transport_snapshot", {{"playing", playing}, {"position_frame", position_frame}});
}

std::string state_sync(const std::optional<std::string>& controller_id, const std::vector<std::string>& participant_ids,
                       bool playing, uint64_t position_frame) {
    // A missing controller becomes JSON null. The flag is named "is_playing" here but "playing" in
    // transport_snapshot.
    return message("state_sync", {{"controller_id", controller_id ? Json(*controller_id) : Json()},
                                  {"participant_ids", participant_ids},
                                  {"is_playing", playing},
                                  {"position_frame", position_frame}});
}

std::string take_upload_status_changed(std::string_view take_id, std::string_view track_id, std::string_view status) {
    return message("take_upload_status_changed", {{"take_id", take_id}, {"track_id", track_id}, {"status", status}});
}

std::string session_error(std::string_view text) { return message("error", {{"message", text}}); }

// The payload is an empty object `{}`, not null, so these messages have the same shape as the
// others.
std::string bare_message(std::string_view type) { return message(type, Json::object()); }

}  // namespace vorlane::server::live
