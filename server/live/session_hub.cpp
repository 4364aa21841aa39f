/*
 * Keeps per-project rooms under one mutex, with room_of_ mapping each peer back to its room's
 * project id. Connections enter through join and leave and feed receive_text and receive_audio,
 * while routes reach rooms through the ProjectEvents calls. Each outgoing message is built once as
 * a shared string and queued on every peer. A room is created on its first join and erased when
 * its last entry leaves, taking its recorder and transport state with it.
 */
#include "server/live/session_hub.hpp"

#include "base/log.hpp"
#include "server/live/end_rooms.hpp"
#include "server/live/session_messages.hpp"

#include <algorithm>

namespace vorlane::server::live {
namespace {

Shared shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

}  // namespace

// Looks up the project id in room_of_, then scans that room's entries for the peer. This relies on
// room_of_ naming only existing rooms, which join and leave maintain together.
SessionHub::Found SessionHub::find(const SessionPeer& peer) {
    auto at = room_of_.find(&peer);
    if (at == room_of_.end()) return {};
    Room& room = rooms_.find(at->second)->second;
    for (const Entry& entry : room.entries) {
        if (entry.peer.get() == &peer) return {&room, &entry};
    }
    return {};
}

bool SessionHub::present(const Room& room, std::string_view user_id) {
    return std::ranges::any_of(room.entries, [&](const Entry& entry) { return entry.seat.user_id == user_id; });
}

// One user may hold several connections; each id is listed once, in order of that user's first
// connection.
std::vector<std::string> SessionHub::participant_ids(const Room& room) {
    std::vector<std::string> ids;
    for (const Entry& entry : room.entries) {
        if (std::ranges::find(ids, entry.seat.user_id) == ids.end()) ids.push_back(entry.seat.user_id);
    }
    return ids;
}

void SessionHub::send_all(const Room& room, const std::string& text, const SessionPeer* except) {
    Shared message = shared(text);
    for (const Entry& entry : room.entries) {
        if (entry.peer.get() != except) entry.peer->send_text(message);
    }
}

void SessionHub::release_control(Room& room) {
    room.recorder = nullptr;
    room.recorder_id.clear();
    room.playing = false;
    send_all(room, bare_message("control_released"));
}

void SessionHub::join(const std::shared_ptr<SessionPeer>& peer, Seat seat) {
    // Under the lock, so a removal is either seen here or finds the peer in its room.
    std::lock_guard lock(mutex_);
    // A removal recorded after the seat's mark turns the connection away before it enters the
    // room; it is still told session_ended and closed with close_removed.
    if (removals_.since(seat.removal_mark, seat.project_id, seat.user_id)) {
        peer->send_text(shared(bare_message("session_ended")));
        peer->close(close_removed);
        return;
    }
    Room& room = rooms_[seat.project_id];
    // The others hear participant_joined only for a user's first connection, and the newcomer is
    // added afterwards, so it is not sent this message about itself.
    if (!present(room, seat.user_id)) send_all(room, participant_joined(seat.user_id, seat.display_name));
    room_of_[peer.get()] = seat.project_id;
    room.entries.push_back({peer, std::move(seat)});

    std::vector<std::string> ids = participant_ids(room);
    // The newcomer then gets the full list, itself included, with each user's name taken from
    // their first entry.
    for (const std::string& id : ids) {
        auto named = std::ranges::find_if(room.entries, [&](const Entry& entry) { return entry.seat.user_id == id; });
        peer->send_text(shared(participant_joined(id, named->seat.display_name)));
    }
    peer->send_text(shared(bare_message("session_started")));
    peer->send_text(shared(transport_snapshot(room.playing, room.position_frame)));
    std::optional<std::string> controller;
    if (room.recorder) controller = room.recorder_id;
    peer->send_text(shared(state_sync(controller, ids, room.playing, room.position_frame)));
}

void SessionHub::leave(const SessionPeer& peer) {
    std::lock_guard lock(mutex_);
    Found found = find(peer);
    if (!found.room) return;
    Room& room = *found.room;
    // Both ids are copied because the erases below destroy the map value and the seat they come
    // from.
    std::string project_id = room_of_[&peer];
    std::string user_id = found.entry->seat.user_id;
    room_of_.erase(&peer);
    std::erase_if(room.entries, [&](const Entry& entry) { return entry.peer.get() == &peer; });
    // If the recorder leaves, control is released and every remaining peer is told.
    if (room.recorder == &peer) release_control(room);
    // participant_left is sent only once the user's last connection is gone.
    if (!present(room, user_id)) send_all(room, participant_left(user_id));
    if (room.entries.empty()) rooms_.erase(project_id);
}

void SessionHub::receive_text(const SessionPeer& peer, std::string text) {
    auto message = parse_client_message(text);
    if (!message) {
        ++stats_.dropped_frames;
        vorlane::log("[session] dropped a text message: {}", message.error());
        return;
    }
    std::lock_guard lock(mutex_);
    Found found = find(peer);
    if (!found.room) return;
    Room& room = *found.room;
    const Seat& seat = found.entry->seat;
    // Mix-state messages are relayed unchanged to everyone else and change no room state.
    if (message->kind == ClientMessage::Kind::mix_state) {
        send_all(room, text, &peer);
        return;
    }

    const std::string& setting = message->setting;
    if (setting == "start_recording") {
        // Start is refused only while a different peer records; the current recorder may send it
        // again.
        if (room.recorder && room.recorder != &peer) {
            ++stats_.dropped_frames;
            found.entry->peer->send_text(shared(session_error("Another participant is recording")));
            return;
        }
        room.recorder = &peer;
        room.recorder_id = seat.user_id;
        room.playing = true;
        room.position_frame = message->position_frame.value_or(room.position_frame);
        send_all(room, text, &peer);
        send_all(room, control_changed(seat.user_id));
        return;
    }
    if (setting == "stop_recording") {
        // Stop is allowed from the recorder, from the project owner, or from anyone while nobody
        // records.
        if (room.recorder && room.recorder != &peer && !seat.owner) {
            ++stats_.dropped_frames;
            found.entry->peer->send_text(
                shared(session_error("Only the recording participant or the project owner can stop the recording")));
            return;
        }
        send_all(room, text, &peer);
        if (room.recorder) release_control(room);
        room.playing = false;
        return;
    }
    if (setting == "play") {
        room.playing = true;
        room.position_frame = message->position_frame.value_or(room.position_frame);
    } else if (setting == "stop") {
        room.playing = false;
        room.position_frame = message->position_frame.value_or(room.position_frame);
    } else if (setting == "rewind") {
        room.position_frame = 0;
    } else if (setting == "set_position" && !room.playing) {
        room.position_frame = message->position_frame.value_or(room.position_frame);
    }
    // Every remaining setting is relayed to the other peers, whether or not it changed the room.
    send_all(room, text, &peer);
}

void SessionHub::receive_audio(const SessionPeer& peer, std::string packet) {
    std::lock_guard lock(mutex_);
    Found found = find(peer);
    // Audio is relayed only from the room's recorder and only within the packet size bounds;
    // anything else is just counted as dropped.
    if (!found.room || found.room->recorder != &peer || packet.size() < min_packet_bytes ||
        packet.size() > max_packet_bytes) {
        ++stats_.dropped_frames;
        return;
    }
    Shared shared_packet = shared(std::move(packet));
    for (const Entry& entry : found.room->entries) {
        if (entry.peer.get() != &peer) entry.peer->send_audio(shared_packet);
    }
}

void SessionHub::tracks_changed(std::string_view project_id) {
    std::lock_guard lock(mutex_);
    if (auto room = rooms_.find(project_id); room != rooms_.end()) send_all(room->second, bare_message("tracks_changed"));
}

void SessionHub::take_status_changed(std::string_view project_id, std::string_view take_id, std::string_view track_id,
                                     std::string_view status) {
    std::lock_guard lock(mutex_);
    if (auto room = rooms_.find(project_id); room != rooms_.end()) {
        send_all(room->second, take_upload_status_changed(take_id, track_id, status));
    }
}

void SessionHub::member_removed(std::string_view project_id, std::string_view user_id) {
    std::lock_guard lock(mutex_);
    // The removal is recorded before the room lookup, so a connection admitted but not yet in its
    // room is turned away when it joins.
    removals_.record(project_id, user_id);
    auto room = rooms_.find(project_id);
    if (room == rooms_.end()) return;
    Shared ended = shared(bare_message("session_ended"));
    for (const Entry& entry : room->second.entries) {
        // Every connection of that user is told and closed, but the entries stay until each
        // connection's reader ends and calls leave.
        if (entry.seat.user_id != user_id) continue;
        entry.peer->send_text(ended);
        entry.peer->close(close_removed);
    }
}

void SessionHub::end_all(std::chrono::milliseconds wait) {
    end_rooms(mutex_, rooms_, room_of_, wait, [this] {
        // Each peer queues session_ended before its close_shutdown close, and close writes the
        // queue first, so the message goes out before the close frame.
        Shared ended = shared(bare_message("session_ended"));
        for (const auto& [id, room] : rooms_) {
            for (const Entry& entry : room.entries) {
                entry.peer->send_text(ended);
                entry.peer->close(close_shutdown);
            }
        }
    });
}

}  // namespace vorlane::server::live
