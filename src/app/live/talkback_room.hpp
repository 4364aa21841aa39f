// The talkback room as this client takes part in it: the server's talkback socket (kept open,
// reconnecting with back-off when it drops), who is present, the voices of the others mixed
// for the engine's output, the microphone sent, and "talkback-state" told whenever any of it
// changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/event_sink.hpp"
#include "app/live/ring_top_up.hpp"
#include "app/live/talkback_sender.hpp"
#include "audio/live/voice_mix.hpp"
#include "base/spsc_ring.hpp"
#include "net/websocket_client.hpp"

namespace vorlane {

inline constexpr const char* kTalkbackStateEvent = "talkback-state";
// The answer of a connect whose token the server no longer takes; the interface asks the
// credentials route again.
inline constexpr const char* kTalkbackTokenExpired = "token-expired";

class TalkbackRoom {
public:
    struct Credentials {
        std::string url;
        std::string token;
    };

    // Connects for an engine at `engine_rate` with `buffer_frames` output buffers. The error is
    // "token-expired" for an expired token, otherwise the server's or the network's reason.
    // `events` must outlive the room.
    static std::expected<std::unique_ptr<TalkbackRoom>, std::string> join(const Credentials& credentials,
                                                                          uint32_t engine_rate, uint32_t buffer_frames,
                                                                          EventSink& events);
    // Leaves: closes the socket, stops the microphone and the threads.
    ~TalkbackRoom();
    TalkbackRoom(const TalkbackRoom&) = delete;
    TalkbackRoom& operator=(const TalkbackRoom&) = delete;

    // The mixed voices, for the engine's output callback.
    const RingConsumer& voices_end() const { return voices_end_; }

    // Starts sending from a microphone (replacing any), or stops sending with nothing.
    void use_microphone(std::unique_ptr<TalkbackSender> sender);
    // The microphone's packets go here; any thread.
    void send_voice(std::span<const uint8_t> packet);
    void set_muted(bool muted);
    void set_volume(float volume) { mix_.set_volume(volume); }

private:
    struct Participant {
        std::string user_id;
        std::string display_name;
    };

    TalkbackRoom(const Credentials& credentials, RingTopUp top_up, EventSink& events);
    std::expected<std::unique_ptr<net::WebSocketClient>, std::string> open();
    void on_text(std::string_view text);
    void on_voice(std::span<const uint8_t> frame);
    void on_dropped(const std::string& reason);
    void reconnect_loop(std::stop_token stop);
    void mix_loop(std::stop_token stop);
    void top_up();
    void tell();

    Credentials credentials_;
    std::string local_user_id_;
    EventSink& events_;
    VoiceMix mix_;

    std::mutex mutex_;  // guards everything below it
    std::condition_variable_any dropped_;
    std::unique_ptr<net::WebSocketClient> socket_;
    std::unique_ptr<TalkbackSender> sender_;
    std::string status_ = "connecting";
    bool muted_ = false;
    std::vector<Participant> participants_;

    std::mutex tell_mutex_;
    std::string last_told_;

    // The mix thread's own.
    RingTopUp top_up_;
    RingProducer voices_;
    RingConsumer voices_end_;

    std::jthread reconnector_;
    std::jthread mixer_;
};

}  // namespace vorlane
