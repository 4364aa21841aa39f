// What the engine shares with the audio callbacks behind the `mix` and `metering` locks.
// The control side only ever changes these under the lock; callbacks only try it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "audio/engine/click.hpp"
#include "audio/engine/disk_stream.hpp"
#include "audio/live/jitter_buffer.hpp"
#include "base/guarded.hpp"
#include "base/spsc_ring.hpp"
#include "base/uuid.hpp"

namespace vorlane {

struct Gains {
    float left = 1.0f;
    float right = 1.0f;
    bool operator==(const Gains&) const = default;
};

// A track whose samples are held in memory (placeholders have none).
struct InMemoryAudio {
    std::shared_ptr<const std::vector<float>> samples;
    uint32_t sample_rate = 0;
};

// A track played from disk through its ring.
struct StreamedAudio {
    RingConsumer ring;
    std::shared_ptr<StreamFlags> flags;
    uint64_t total_frames = 0;
    std::vector<float> scratch;  // sized once; holds this buffer's popped samples
    size_t scratch_len = 0;
    // The frame of the file the ring holds next. The mixer compares it with the frame the
    // playhead is due to play, so a stream that fell behind (a seek still filling, an
    // underrun, a buffer missed while the mixer was busy) skips ahead instead of playing late.
    uint64_t next_frame = 0;
};

struct MixTrack {
    Uuid track_id;
    std::variant<InMemoryAudio, StreamedAudio> source;
    uint64_t start_frame = 0;
    float volume = 1.0f;
    float pan = 0.0f;
    float input_trim_db = 0.0f;
    uint16_t channels = 1;
    bool muted = false;
    bool soloed = false;
    bool recording = false;
    bool input_monitor = false;
    // The target gains of the last buffer in which the track was audible.
    std::optional<Gains> last_gains;

    uint64_t length() const;
};

struct TrackMeter {
    Uuid track_id;
    float peak_l = 0.0f;
    float peak_r = 0.0f;
    bool operator==(const TrackMeter&) const = default;
};

// Live-input buffers hold at most one second of samples at 48 kHz.
inline constexpr size_t kMonitorBufferCap = 48000;

struct MixState {
    explicit MixState(uint32_t sample_rate) : click(sample_rate) {}

    std::vector<MixTrack> tracks;  // in the order they were added
    std::vector<float> monitor_buffer;
    uint16_t monitor_channels = 2;
    std::vector<float> stream_pending;   // received audio popped but not yet played
    std::vector<float> stream_send_mix;  // the block handed to the stream sender
    std::shared_ptr<std::atomic<bool>> capture_gate = std::make_shared<std::atomic<bool>>(false);
    // Last gains of tracks that left the mixer, restored when the same id comes back.
    std::map<Uuid, Gains> retained_gains;
    std::shared_ptr<Guarded<std::vector<float>>> stream_send;
    std::shared_ptr<Guarded<JitterBuffer>> stream_recv;
    uint64_t stream_mixed = 0;
    ClickGenerator click;
    float stream_peak = 0.0f;
    float master_volume = 1.0f;
    // The output callback's per-buffer meter list; its capacity is kept at least the track
    // count by whoever adds tracks, so the callback never allocates.
    std::vector<TrackMeter> buffer_meters;
};

struct MeteringData {
    std::vector<TrackMeter> track_meters;  // peaks of the latest output buffer
    std::vector<float> rec_peaks;          // recording peaks; empty in the shared record
};

// The control side's way to change the mixer: a mixer left poisoned by a failed thread
// cannot be trusted, so changes to it are dropped.
template <typename F>
void with_mix(Guarded<MixState>& mix, F&& f) {
    if (auto locked = mix.lock()) f(**locked);
}

}  // namespace vorlane
