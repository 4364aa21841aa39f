// A low-latency receive path for one live voice: Opus packets from the network thread wait in
// an adaptive jitter buffer and are decoded on demand in the output callback, which conceals a
// missing packet with the decoder itself (the next packet's forward error correction, or
// packet loss concealment) rather than playing silence.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "audio/codec/audio_error.hpp"
#include "audio/codec/opus.hpp"
#include "audio/live/jitter_estimate.hpp"
#include "audio/live/packet_queue.hpp"

struct OpusDecoder;

namespace vorlane {

class LiveReceiver {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr size_t kChannels = 2;
    static constexpr size_t kFrameFrames = kOpusFrameFrames;
    // Packets held ahead of playback at most (1.28 s); also the most that may wait in transit
    // between the two threads.
    static constexpr size_t kSlots = 64;

    enum class PushError { empty_packet, packet_too_large, queue_full };

    struct Counters {
        uint64_t concealed_frames;  // 20 ms frames made up by the decoder
        uint64_t dropped_late;      // packets that came after their turn
        uint64_t underruns;         // turns with nothing received to play or to conceal from
        uint64_t skipped;           // packets left out to bring the depth down
        uint64_t queue_full;        // packets refused because the callback had fallen behind
        size_t target_depth;        // packets wanted ahead of the playing one
        size_t depth;               // packets ahead of the playing one at its turn
    };

    static std::expected<std::unique_ptr<LiveReceiver>, AudioError> create();
    ~LiveReceiver();
    LiveReceiver(const LiveReceiver&) = delete;
    LiveReceiver& operator=(const LiveReceiver&) = delete;

    // Network thread only: queues a copy of one Opus packet (one 20 ms frame at 48 kHz stereo).
    std::expected<void, PushError> push(uint32_t sequence, std::span<const uint8_t> opus, TimePoint arrival);

    // Output callback only: writes exactly `frames` interleaved stereo frames at 48 kHz. Never
    // allocates or waits.
    void pull(float* out, size_t frames);

    // Any thread.
    Counters counters() const;

private:
    struct Held {
        bool present = false;
        uint32_t sequence = 0;
        size_t length = 0;
        std::array<uint8_t, kMaxOpusPacketBytes> bytes{};
    };

    explicit LiveReceiver(::OpusDecoder* decoder);
    void accept(const QueuedPacket& packet);
    void reset_to(uint32_t sequence);
    const Held* held(uint32_t sequence) const;
    void advance();
    void next_frame();
    void decode(const Held& packet);
    void conceal(const Held* following);
    void measure_depth();

    ::OpusDecoder* decoder_;
    PacketQueue<kSlots> incoming_;

    // Owned by the output callback from here on.
    std::array<Held, kSlots> held_{};
    JitterEstimate estimate_;
    bool started_ = false;
    bool primed_ = false;
    uint32_t next_ = 0;    // the sequence to play next
    uint32_t newest_ = 0;  // the highest sequence received
    double level_ = 0.0;   // smoothed depth at each turn
    size_t turns_since_adjust_ = 0;
    std::array<float, kFrameFrames * kChannels> frame_{};
    size_t frame_pos_ = kFrameFrames;

    std::atomic<uint64_t> concealed_{0};
    std::atomic<uint64_t> dropped_late_{0};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> skipped_{0};
    std::atomic<uint64_t> queue_full_{0};
    std::atomic<size_t> target_depth_{1};
    std::atomic<size_t> depth_{0};
};

}  // namespace vorlane
