// The live session rooms, one per project: who is connected, who records, where the transport
// was last put, and which connection each message goes to. Thread-safe: connections call it
// from their event loops and routes from the worker pool; every send only queues on a peer.
#pragma once

#include "server/api/project_events.hpp"
#include "server/live/outbox.hpp"
#include "server/live/removals.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::server::live {

// WebSocket close codes the server sends.
inline constexpr uint16_t close_shutdown = 1001;
inline constexpr uint16_t close_removed = 4403;

// One open connection, as the hub sees it. Each call only queues and returns.
class SessionPeer {
public:
    virtual ~SessionPeer() = default;
    virtual void send_text(Shared text) = 0;
    virtual void send_audio(Shared packet) = 0;
    // Writes what is queued, then closes with `code`.
    virtual void close(uint16_t code) = 0;
};

struct Seat {
    std::string project_id;
    std::string user_id;
    std::string display_name;
    bool owner = false;
    uint64_t removal_mark = 0;  // read from the hub's removals before the membership was checked
};

// What the server dropped; read by operators and tests.
struct SessionStats {
    std::atomic<uint64_t> dropped_frames{0};       // client frames not relayed
    std::atomic<uint64_t> dropped_audio{0};        // queued packets pushed out by newer ones
    std::atomic<uint64_t> too_slow_closed{0};      // connections closed for a full text queue
    std::atomic<uint64_t> silent_closed{0};        // connections closed for unanswered pings
    std::atomic<uint64_t> max_audio_queued{0};     // the most packets ever waiting on one connection
};

// What a live connection feeds: the session rooms or the talkback rooms.
class LiveHub {
public:
    virtual ~LiveHub() = default;
    // Sends the newcomer the room as it stands and tells the others.
    virtual void join(const std::shared_ptr<SessionPeer>& peer, Seat seat) = 0;
    virtual void leave(const SessionPeer& peer) = 0;
    virtual void receive_text(const SessionPeer& peer, std::string text) = 0;
    virtual void receive_audio(const SessionPeer& peer, std::string frame) = 0;
    virtual SessionStats& stats() = 0;
    // The tag of its log lines.
    virtual std::string_view name() const = 0;
};

class SessionHub final : public ProjectEvents, public LiveHub {
public:
    void join(const std::shared_ptr<SessionPeer>& peer, Seat seat) override;
    void leave(const SessionPeer& peer) override;
    void receive_text(const SessionPeer& peer, std::string text) override;
    void receive_audio(const SessionPeer& peer, std::string packet) override;
    SessionStats& stats() override { return stats_; }
    std::string_view name() const override { return "session"; }
    const Removals& removals() const { return removals_; }

    void tracks_changed(std::string_view project_id) override;
    void take_status_changed(std::string_view project_id, std::string_view take_id, std::string_view track_id,
                             std::string_view status) override;
    void member_removed(std::string_view project_id, std::string_view user_id) override;

    // Tells every connection the server is going, closes it, and waits up to `wait` for all
    // to go; the hub forgets whichever remain.
    void end_all(std::chrono::milliseconds wait);

private:
    struct Entry {
        std::shared_ptr<SessionPeer> peer;
        Seat seat;
    };
    struct Room {
        std::vector<Entry> entries;
        const SessionPeer* recorder = nullptr;
        std::string recorder_id;
        bool playing = false;
        uint64_t position_frame = 0;
    };
    struct Found {
        Room* room = nullptr;
        const Entry* entry = nullptr;
    };

    Found find(const SessionPeer& peer);
    static bool present(const Room& room, std::string_view user_id);
    static std::vector<std::string> participant_ids(const Room& room);
    static void send_all(const Room& room, const std::string& text, const SessionPeer* except = nullptr);
    void release_control(Room& room);

    std::mutex mutex_;
    std::map<std::string, Room, std::less<>> rooms_;
    std::map<const SessionPeer*, std::string> room_of_;
    SessionStats stats_;
    Removals removals_;
};

}  // namespace vorlane::server::live
