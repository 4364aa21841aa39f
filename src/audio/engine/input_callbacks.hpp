// The two input callbacks: monitoring (live input to the output through the monitor
// buffer) and recording (the same, plus capture into the recording ring and peaks for the
// interface's waveform).
//
// Real-time: no allocation (scratch space is sized at construction, the monitor buffer and
// the peak list are kept within their reserved capacity), no logging, no files. The only
// wait is the short one on the recording-peak list; the mixer state is only tried.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/device/input_assignment.hpp"
#include "audio/engine/mix_state.hpp"
#include "base/guarded.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {

// Input is handled in pieces of at most this many frames, whatever the device's buffer.
inline constexpr size_t kInputChunkFrames = 4096;
// Recording peaks waiting for the interface; more are dropped until it reads them (at 256
// frames a peak, about 40 seconds at 48 kHz).
inline constexpr size_t kRecPeaksCapacity = 8192;
// Frames per recording peak at most.
inline constexpr size_t kRecPeakFrames = 256;

using InputGain = std::shared_ptr<std::atomic<float>>;

// Linear gain of an input trim in decibels.
float trim_gain(float trim_db);

class MonitorInput {
public:
    MonitorInput(InputAssignment assignment, InputGain gain, std::shared_ptr<Guarded<MixState>> mix);
    void operator()(std::span<const float> in, uint16_t channels);

private:
    InputAssignment assignment_;
    InputGain gain_;
    std::shared_ptr<Guarded<MixState>> mix_;
    std::vector<float> scratch_;
};

class RecordInput {
public:
    RecordInput(InputAssignment assignment, InputGain gain, std::shared_ptr<Guarded<MixState>> mix,
                std::shared_ptr<std::atomic<bool>> capture_gate, RingProducer ring,
                std::shared_ptr<Guarded<std::vector<float>>> rec_peaks);
    void operator()(std::span<const float> in, uint16_t channels);

private:
    void capture(std::span<const float> samples);

    InputAssignment assignment_;
    uint16_t rec_channels_;
    InputGain gain_;
    std::shared_ptr<Guarded<MixState>> mix_;
    std::shared_ptr<std::atomic<bool>> capture_gate_;
    RingProducer ring_;
    std::shared_ptr<Guarded<std::vector<float>>> rec_peaks_;
    std::vector<float> scratch_;
    std::vector<float> peaks_;
};

}  // namespace vorlane
