// The talkback microphone: an input stream of its own on the chosen device, whose callback
// copies the first channel into a lock-free ring (or a channel of the engine's input stream,
// handed over the same way); a worker drains it every 5 ms, converts it
// to 48 kHz, and encodes 20 ms mono voice frames (with in-band error correction), each handed
// on as a voice packet: a 4-byte big-endian sequence number, then the Opus packet. A muted
// microphone is still read (its level is what says whether the user speaks) but sends nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "audio/device/audio_backend.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {

class TalkbackSender {
public:
    using Send = std::function<void(std::span<const uint8_t> packet)>;

    // Opens `device` (nothing: the system's default input) at `rate` on `backend`, which the
    // sender keeps. The error says why the device or the encoder could not be had.
    static std::expected<std::unique_ptr<TalkbackSender>, std::string> start(std::unique_ptr<AudioBackend> backend,
                                                                             const std::optional<std::string>& device,
                                                                             uint32_t rate, Send send);
    // Sends what arrives in `captured`: mono at `rate`, as the engine's talkback tap hands over
    // a channel of its own input stream.
    static std::expected<std::unique_ptr<TalkbackSender>, std::string> start_from(RingConsumer captured, uint32_t rate,
                                                                                  Send send);
    // Closes the device and stops the worker.
    ~TalkbackSender();
    TalkbackSender(const TalkbackSender&) = delete;
    TalkbackSender& operator=(const TalkbackSender&) = delete;

    void set_muted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
    // Whether the captured level passed −45 dBFS in the last 300 ms; never while muted.
    bool speaking() const;

private:
    TalkbackSender() = default;
    std::expected<void, std::string> start_worker(RingConsumer drain, uint32_t rate, Send send);

    std::unique_ptr<AudioBackend> backend_;
    std::atomic<bool> muted_{false};
    std::atomic<int64_t> last_loud_ms_{-1000000};
    std::jthread worker_;
};

}  // namespace vorlane
