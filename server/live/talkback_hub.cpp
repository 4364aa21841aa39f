/*
 * Keeps one talkback room per project id and relays voice between its connections. `rooms_` maps a
 * project to its entries, and `room_of_` maps each peer back to its project, so leave and
 * receive_audio can find the room. `mutex_` guards both maps and `removals_`. Because one user may
 * hold several connections, joined and left notices are sent per user and not per connection, and
 * voice goes only to connections of other users. A removal recorded while a connection is being
 * admitted is caught in join, which closes the peer instead of seating it.
 */
#include "server/live/talkback_hub.hpp"

#include "base/log.hpp"
#include "server/live/end_rooms.hpp"
#include "server/live/session_messages.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorlane::server::live {
namespace {

using Json = nlohmann::ordered_json;

Shared shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::string talkback_joined(std::string_view user_id, std::string_view display_name) {
    return Json{{"type", "talkback_joined"}, {"payload", {{"user_id", user_id}, {"display_name", display_name}}}}.dump();
}

std::string talkback_left(std::string_view user_id) {
    return Json{{"type", "talkback_left"}, {"payload", {{"user_id", user_id}}}}.dump();
}

}  // namespace

// Tags a frame with its speaker. For user "ab" and a 5-byte frame, the output is 8 bytes: the byte
// 2, then "ab", then the frame. The length is cast to one char, which is why the gate refuses ids
// over 255 bytes.
std::string tagged_voice(std::string_view user_id, std::string_view frame) {
    std::string out;
    out.reserve(1 + user_id.size() + frame.size());
    out.push_back(static_cast<char>(user_id.size()));
    out.append(user_id);
    out.append(frame);
    return out;
}

bool TalkbackHub::present(const Room& room, std::string_view user_id) {
    return std::ranges::any_of(room, [&](const Entry& entry) { return entry.seat.user_id == user_id; });
}

// The text is built once into one shared buffer, which is handed to every peer in the room.
void TalkbackHub::send_all(const Room& room, const std::string& text) {
    Shared message = shared(text);
    for (const Entry& entry : room) entry.peer->send_text(message);
}

void TalkbackHub::join(const std::shared_ptr<SessionPeer>& peer, Seat seat) {
    // Under the lock, so a removal is either seen here or finds the peer in its room.
    std::lock_guard lock(mutex_);
    // If the user was removed after the seat's mark, the peer is closed with close_removed and
    // never enters a room or room_of_.
    if (removals_.since(seat.removal_mark, seat.project_id, seat.user_id)) {
        peer->close(close_removed);
        return;
    }
    Room& room = rooms_[seat.project_id];
    // Other users are told only about a user's first connection. The check runs before push_back,
    // so the newcomer is not in this broadcast and learns of itself in the loop below.
    if (!present(room, seat.user_id)) send_all(room, talkback_joined(seat.user_id, seat.display_name));
    room_of_[peer.get()] = seat.project_id;
    room.push_back({peer, std::move(seat)});
    // `told` removes duplicate user ids, so a user with two connections is announced to the
    // newcomer once. Its views point into room entries, which stay in place because the room is
    // not changed during the loop.
    std::vector<std::string_view> told;
    for (const Entry& entry : room) {
        if (std::ranges::find(told, entry.seat.user_id) != told.end()) continue;
        told.push_back(entry.seat.user_id);
        peer->send_text(shared(talkback_joined(entry.seat.user_id, entry.seat.display_name)));
    }
}

void TalkbackHub::leave(const SessionPeer& peer) {
    std::lock_guard lock(mutex_);
    auto at = room_of_.find(&peer);
    // A peer that was closed in join was never added, so leaving is a no-op for it.
    if (at == room_of_.end()) return;
    auto room = rooms_.find(at->second);
    room_of_.erase(at);
    auto entry = std::ranges::find_if(room->second, [&](const Entry& e) { return e.peer.get() == &peer; });
    std::string user_id = entry->seat.user_id;
    room->second.erase(entry);
    // "talkback_left" is sent only when the user's last connection in the room has gone.
    if (!present(room->second, user_id)) send_all(room->second, talkback_left(user_id));
    // Empty rooms are erased, so rooms_ holds only projects that have someone connected.
    if (room->second.empty()) rooms_.erase(room);
}

void TalkbackHub::receive_text(const SessionPeer&, std::string) {
    ++stats_.dropped_frames;
    vorlane::log("[talkback] dropped a text message");
}

void TalkbackHub::receive_audio(const SessionPeer& peer, std::string frame) {
    // The size is checked before taking the lock. Sizes from 5 to 4004 bytes inclusive pass: 4
    // bytes is dropped and counted, 4004 is relayed.
    if (frame.size() < min_packet_bytes || frame.size() > max_packet_bytes) {
        ++stats_.dropped_frames;
        return;
    }
    std::lock_guard lock(mutex_);
    auto at = room_of_.find(&peer);
    // Audio from a peer that is in no room is dropped without being counted.
    if (at == room_of_.end()) return;
    const Room& room = rooms_.find(at->second)->second;
    auto speaker = std::ranges::find_if(room, [&](const Entry& e) { return e.peer.get() == &peer; });
    // A user with two windows open would otherwise hear themselves.
    Shared voice = shared(tagged_voice(speaker->seat.user_id, frame));
    for (const Entry& entry : room) {
        // The comparison is by user id, not by peer, so none of the speaker's own connections
        // receive the voice.
        if (entry.seat.user_id != speaker->seat.user_id) entry.peer->send_audio(voice);
    }
}

void TalkbackHub::member_removed(std::string_view project_id, std::string_view user_id) {
    std::lock_guard lock(mutex_);
    // The removal is recorded even when no room exists, so an admission that took its mark earlier
    // still sees it in join.
    removals_.record(project_id, user_id);
    auto room = rooms_.find(project_id);
    if (room == rooms_.end()) return;
    for (const Entry& entry : room->second) {
        if (entry.seat.user_id == user_id) entry.peer->close(close_removed);
    }
}

void TalkbackHub::end_all(std::chrono::milliseconds wait) {
    // end_rooms receives the lock, both maps and the closer. The closer sends close_shutdown to
    // every entry in every room.
    end_rooms(mutex_, rooms_, room_of_, wait, [this] {
        for (const auto& [id, room] : rooms_) {
            for (const Entry& entry : room) entry.peer->close(close_shutdown);
        }
    });
}

}  // namespace vorlane::server::live
