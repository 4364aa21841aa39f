// Lets the stereo engine drive an output device that has more channels than it renders.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/device/audio_backend.hpp"

namespace vorlane {

// The engine renders into a scratch buffer of its own channel count; the wrapper copies
// those channels to the device's first channels and writes silence to the rest.
// Runs on the audio thread: the scratch buffer is sized at construction and never grows.
class ChannelWrapper {
public:
    // `max_frames` is the buffer size the stream was opened with.
    ChannelWrapper(OutputCallback render, uint16_t engine_channels, uint16_t device_channels, uint32_t max_frames);

    // Fills `device` (interleaved, `device_channels` per frame). A buffer longer than
    // `max_frames` is rendered in several passes rather than by growing the scratch buffer.
    void operator()(std::span<float> device);

private:
    OutputCallback render_;
    uint16_t engine_channels_;
    uint16_t device_channels_;
    std::vector<float> scratch_;
};

}  // namespace vorlane
