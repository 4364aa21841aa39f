// The receiving end of the live stream. `receive_packet` (the command thread) decodes each
// packet into one project-rate block and files it in the jitter buffer; a pump thread moves
// due blocks from the jitter buffer into a lock-free ring that the engine's output callback
// plays from, keeping only a few output buffers' worth queued there. So the callback never
// takes a lock, and the jitter buffer still decides what plays when.
//
// In low-latency mode the packets go to a `LiveReceiver` instead, whose depth follows the
// measured jitter and which conceals a lost packet with the decoder; the pump pulls its
// 48 kHz output, converts it to the project rate, and keeps the ring shallower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/live/ring_top_up.hpp"
#include "app/live/stream_decoder.hpp"
#include "audio/live/jitter_buffer.hpp"
#include "audio/live/live_receiver.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {

class StreamReceiver {
public:
    static constexpr size_t kMaxDepth = 40;      // blocks held: 800 ms
    static constexpr size_t kInitialDepth = 13;  // blocks gathered before the first plays: 260 ms

    enum class Mode { specified, low_latency };

    // For an engine at `project_rate` whose output buffers hold `buffer_frames` stereo frames.
    // The error is the decoder's or the resampler's text.
    static std::expected<std::unique_ptr<StreamReceiver>, std::string> create(uint32_t project_rate,
                                                                              uint32_t buffer_frames,
                                                                              Mode mode = Mode::specified);

    // Stops the pump and waits for it.
    ~StreamReceiver() = default;
    StreamReceiver(const StreamReceiver&) = delete;
    StreamReceiver& operator=(const StreamReceiver&) = delete;

    // Files one packet's Opus bytes under `sequence`. A packet that does not decode is
    // logged and files nothing.
    void receive_packet(uint32_t sequence, std::span<const uint8_t> opus);

    // The end the engine's output callback reads.
    const RingConsumer& receive_end() const { return receive_; }

private:
    StreamReceiver(StreamDecoder decoder, size_t queued_target, size_t step_samples);
    // Moves due blocks into the ring until it holds `queued_target_` samples.
    void top_up();
    void top_up_live();

    std::mutex decode_mutex_;  // taken before jitter_mutex_, never the other way
    StreamDecoder decoder_;
    std::mutex jitter_mutex_;
    JitterBuffer jitter_;
    size_t queued_target_;
    // Low-latency mode only: the receive path, and what brings its output to the project rate.
    std::unique_ptr<LiveReceiver> live_;
    std::optional<RingTopUp> live_top_up_;
    RingProducer queue_;
    RingConsumer receive_;
    std::jthread pump_;  // last: stops and joins before the rest goes
};

}  // namespace vorlane
