// What the engine shares with the audio callbacks. Nothing here is behind a lock: settings
// are atomics, the track list and the live-stream link are replaced whole by pointer swap,
// and audio moves between threads through lock-free rings. So no control action can make
// a callback wait or skip a buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "audio/engine/click.hpp"
#include "audio/engine/disk_stream.hpp"
#include "base/published.hpp"
#include "base/spsc_ring.hpp"
#include "base/uuid.hpp"

namespace vorlane {

struct Gains {
    float left = 1.0f;
    float right = 1.0f;
    bool operator==(const Gains&) const = default;
};

// A track's mixer settings as the control side sets them, and the meter the output
// callback leaves for the control side to read.
struct TrackControls {
    std::atomic<float> volume{1.0f};
    std::atomic<float> pan{0.0f};
    std::atomic<bool> muted{false};
    std::atomic<bool> soloed{false};
    std::atomic<bool> recording{false};
    std::atomic<bool> input_monitor{false};
    // Of the latest buffer; the reader resets them. On a cache line of their own, as the
    // callback writes them every buffer while the control side writes the settings.
    alignas(64) std::atomic<float> peak_l{0.0f};
    std::atomic<float> peak_r{0.0f};
};

// A track whose samples are held in memory (placeholders have none).
struct InMemoryAudio {
    std::shared_ptr<const std::vector<float>> samples;
    uint32_t sample_rate = 0;
};

// A track played from disk through its ring, and from its loop head after a loop wrap.
struct StreamedAudio {
    RingConsumer ring;
    std::shared_ptr<StreamFlags> flags;
    uint64_t total_frames = 0;
    std::vector<float> scratch;  // sized once; holds this segment's samples
    size_t scratch_len = 0;
    // The frame of the file the ring holds next. The mixer compares it with the frame the
    // playhead is due to play, so a stream that fell behind (a seek still filling, an
    // underrun) skips ahead instead of playing late.
    uint64_t next_frame = 0;
    // Playing from the loop head, which the mixer holds until the ring continues it.
    bool on_head = false;
};

// One track as the output callback plays it. The control side makes it and then only
// writes its controls; its audio state belongs to the callback.
struct MixTrack {
    MixTrack(Uuid id, std::variant<InMemoryAudio, StreamedAudio> audio, uint64_t start, uint16_t channel_count)
        : track_id(id), source(std::move(audio)), start_frame(start), channels(channel_count) {}

    const Uuid track_id;
    std::variant<InMemoryAudio, StreamedAudio> source;
    const uint64_t start_frame;
    const uint16_t channels;
    TrackControls controls;

    uint64_t length() const;
    // The target gains of the last buffer in which the track was audible. Written by the
    // callback, read by the control side when the track is replaced, so a reload carries
    // on from where the gains were.
    std::optional<Gains> last_gains() const;
    void set_last_gains(Gains gains);

private:
    alignas(64) std::atomic<bool> heard_{false};
    std::atomic<float> last_left_{0.0f};
    std::atomic<float> last_right_{0.0f};
};

// The tracks in the order they were added.
struct TrackList {
    std::vector<std::shared_ptr<MixTrack>> tracks;
};

// A live stream attached to the output: the mix goes out through `send`, or received
// audio comes in through `receive`.
struct StreamLink {
    RingProducer send;
    RingConsumer receive;
};

// The talkback room's voices, mixed and limited, interleaved like the output. They are added
// after the master volume, so they reach no meter, no take and no stream.
struct TalkbackLink {
    RingConsumer voices;
};

// The talkback microphone taken from the engine's own input stream (when the talkback device
// is the recording interface, which opens only once): one channel, as it arrives.
struct TalkbackTap {
    uint16_t channel = 0;
    RingProducer ring;
};

// The latency calibration's test signal: while one is published, a playing output plays it
// alone (mono, on every channel), its first frame at timeline frame `first_frame`.
struct ProbePlayback {
    std::vector<float> samples;
    uint64_t first_frame = 0;
};

// Live input waiting for the output callback, in samples of stereo pairs: one second at 48 kHz.
inline constexpr size_t kMonitorBufferCap = 96000;

// The live input of one input stream on its way to the output callback, always as stereo
// pairs (a mono input feeds both sides). Each stream gets a ring of its own, so input
// still waiting from a closed stream (another routing, a finished recording) is dropped
// with it, never played late.
struct MonitorFeed {
    RingConsumer ring;
};

struct MixShared {
    explicit MixShared(uint32_t sample_rate);

    Published<TrackList> tracks;
    Published<StreamLink> stream;
    Published<TalkbackLink> talkback;
    Published<TalkbackTap> talkback_tap;
    ClickSettings click;
    std::atomic<float> master_volume{1.0f};
    std::atomic<bool> capture_gate{false};
    Published<MonitorFeed> monitor;
    Published<ProbePlayback> probe;
    // The received stream since it was attached: samples mixed and the largest sample
    // since the control side last read it.
    std::atomic<uint64_t> stream_mixed{0};
    std::atomic<float> stream_peak{0.0f};
};

}  // namespace vorlane
