// The sending end of the live stream: the engine's output callback puts its mix into a
// lock-free ring; a worker thread drains it every 5 ms, encodes 20 ms frames and emits each
// packet as "stream-audio-out".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "app/core/event_sink.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {

inline constexpr const char* kStreamAudioOutEvent = "stream-audio-out";

class StreamSender {
public:
    // Samples the send ring holds at least: about half a second of stereo at 48 kHz. The
    // callback drops a buffer it has no room for, so a stalled worker never makes it wait.
    static constexpr size_t kSendRingSamples = 48000;

    // Builds the encoder (and the converter when `project_rate` is not 48000) before the
    // worker starts, so a sender that could never send is refused with the reason. `events`
    // must outlive the sender.
    static std::expected<std::unique_ptr<StreamSender>, std::string> start(EventSink& events, uint32_t project_rate);

    // Stops the worker and waits for it.
    ~StreamSender() = default;
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    // The end the engine's output callback writes to.
    const RingProducer& send_end() const { return send_; }

private:
    StreamSender() = default;

    RingProducer send_;
    std::jthread worker_;  // last: stops and joins before the ring end goes
};

}  // namespace vorlane
