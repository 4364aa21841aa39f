// The talkback rooms, one per project: who is connected, and the voice each member sends,
// passed on to everyone else in the room tagged with the speaker. Thread-safe like the
// session hub: connections call it from their loops and routes from the worker pool.
#pragma once

#include "server/live/session_hub.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlane::server::live {

// Relayed voice: [1 byte: n][n bytes: the speaker's user id][the client's frame unchanged].
std::string tagged_voice(std::string_view user_id, std::string_view frame);

class TalkbackHub final : public LiveHub {
public:
    // Sends the newcomer who is present (itself included) and tells the others.
    void join(const std::shared_ptr<SessionPeer>& peer, Seat seat) override;
    void leave(const SessionPeer& peer) override;
    // Clients have nothing to say in text: it is counted and dropped.
    void receive_text(const SessionPeer& peer, std::string text) override;
    void receive_audio(const SessionPeer& peer, std::string frame) override;
    SessionStats& stats() override { return stats_; }
    std::string_view name() const override { return "talkback"; }
    const Removals& removals() const { return removals_; }

    // Closes the user's connections to the project's room (4403).
    void member_removed(std::string_view project_id, std::string_view user_id);
    // Closes every connection (1001) and waits up to `wait` for all to go.
    void end_all(std::chrono::milliseconds wait);

private:
    struct Entry {
        std::shared_ptr<SessionPeer> peer;
        Seat seat;
    };
    using Room = std::vector<Entry>;

    static bool present(const Room& room, std::string_view user_id);
    static void send_all(const Room& room, const std::string& text);

    std::mutex mutex_;
    std::map<std::string, Room, std::less<>> rooms_;
    std::map<const SessionPeer*, std::string> room_of_;
    SessionStats stats_;
    Removals removals_;
};

}  // namespace vorlane::server::live
