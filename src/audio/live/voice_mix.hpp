// The talkback room's voices: one low-latency receive path per remote speaker, mixed at the
// receive volume and limited to ±1.0, with who is speaking. Voices are added, fed and removed
// by the network thread and mixed by one other thread (never the output callback, which gets
// the mix through a ring), so a mutex between those two is enough.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/live/live_receiver.hpp"

namespace vorlane {

class VoiceMix {
public:
    using TimePoint = LiveReceiver::TimePoint;
    static constexpr size_t kChannels = LiveReceiver::kChannels;
    static constexpr size_t kMaxVoices = 16;
    // A voice speaks while its decoded level exceeds −45 dBFS, and for 300 ms after.
    static constexpr float kSpeakingLevel = 0.0056234f;
    static constexpr int64_t kSpeakingHoldMs = 300;
    static constexpr size_t kSpeakingHoldFrames = 48 * kSpeakingHoldMs;  // at the mix's 48 kHz

    // Files one voice frame of `speaker`, who joins the mix with their first frame. False when
    // the mix already holds as many voices as it can, or the frame is refused.
    bool push(std::string_view speaker, uint32_t sequence, std::span<const uint8_t> opus, TimePoint arrival);
    // The speaker has left: their voice goes.
    void remove(std::string_view speaker);

    // Writes `frames` interleaved stereo frames at 48 kHz: every voice at the receive volume,
    // the sum limited to ±1.0.
    void mix(float* out, size_t frames);

    void set_volume(float volume) { volume_.store(volume, std::memory_order_relaxed); }

    struct Voice {
        std::string speaker;
        bool speaking = false;
        uint64_t concealed_frames = 0;
    };
    std::vector<Voice> voices() const;

private:
    struct Entry {
        std::string speaker;
        std::unique_ptr<LiveReceiver> receiver;
        size_t quiet_frames = kSpeakingHoldFrames;  // since the level last passed the threshold
    };

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<float> scratch_;
    std::atomic<float> volume_{1.0f};
};

}  // namespace vorlane
