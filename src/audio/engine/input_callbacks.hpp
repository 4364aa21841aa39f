// The two input callbacks: monitoring (live input to the output through the monitor
// buffer) and recording (the same, plus capture of every armed track into its own ring and
// peaks for the interface's waveform).
//
// Real-time: no allocation (scratch space is sized at construction), no logging, no files,
// no waiting: live input, captured audio and peaks all leave through lock-free rings, each
// dropping what does not fit rather than waiting for room.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/device/input_assignment.hpp"
#include "audio/engine/mix_state.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {

// Input is handled in pieces of at most this many frames, whatever the device's buffer.
inline constexpr size_t kInputChunkFrames = 4096;
// Recording peaks waiting for the interface; more are dropped until it reads them (at 256
// frames a peak, about 40 seconds at 48 kHz). The ring is the engine's for its life.
inline constexpr size_t kRecPeaksCapacity = 8192;
// Frames per recording peak at most.
inline constexpr size_t kRecPeakFrames = 256;

using InputGain = std::shared_ptr<std::atomic<float>>;

// Linear gain of an input trim in decibels.
float trim_gain(float trim_db);

class MonitorInput {
public:
    // Live input goes to the output callback through `monitor`; the talkback tap of `mix`,
    // when there is one, gets its channel.
    MonitorInput(InputAssignment assignment, InputGain gain, std::shared_ptr<MixShared> mix, RingProducer monitor);
    void operator()(std::span<const float> in, uint16_t channels);

private:
    InputAssignment assignment_;
    InputGain gain_;
    std::shared_ptr<MixShared> mix_;
    RingProducer monitor_;
    std::vector<float> scratch_;
};

// One armed track's share of a recording: its routing, its trim and the ring its capture
// goes to.
struct RecordTarget {
    InputAssignment assignment;
    InputGain gain;
    RingProducer ring;
};

class RecordInput {
public:
    // Captures each target into its ring while the mixer's capture gate is open, passes the
    // sum of what they capture (as stereo pairs) to `monitor`, and the first target's peaks
    // to `rec_peaks`. The targets are fixed for the stream's life.
    RecordInput(std::vector<RecordTarget> targets, std::shared_ptr<MixShared> mix, RingProducer monitor,
                RingProducer rec_peaks);
    void operator()(std::span<const float> in, uint16_t channels);

private:
    // Routes one chunk of a target into `scratch_`; the samples written (silence for a
    // target without input, so its take still spans the recording).
    size_t route_target(const RecordTarget& target, const float* chunk, uint16_t native, size_t frames);
    void push_peaks(std::span<const float> samples, uint16_t rec_channels);

    std::vector<RecordTarget> targets_;
    std::shared_ptr<MixShared> mix_;
    RingProducer monitor_;
    RingProducer rec_peaks_;
    std::vector<float> scratch_;
    std::vector<float> monitor_mix_;  // stereo pairs
    std::vector<float> peaks_;
};

}  // namespace vorlane
