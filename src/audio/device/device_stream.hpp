// A running stream of 32-bit float samples with a fixed buffer size, on either layer
// (PortAudio or JACK), as the backend holds it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <thread>

#include "audio/codec/audio_error.hpp"
#include "audio/device/audio_backend.hpp"
#include "audio/device/device_list.hpp"

namespace vorlane {

// Why a running stream stopped by itself, as `DeviceStream::failure` tells it.
inline constexpr const char* kStreamStoppedText = "the audio stream stopped (device gone or audio server quit)";
inline constexpr const char* kJackServerQuitText = "the JACK server quit";

// The largest buffer a stream accepts, in frames: JACK's largest period. Both layers
// would adapt any size, and a mistaken huge one would only fail later, allocating.
inline constexpr uint32_t kMaxBufferFrames = 8192;

struct StreamSetup {
    Device device;
    uint16_t device_channels = 0;  // channels the stream opens on the device
    uint32_t sample_rate = 0;
    uint32_t buffer_frames = 0;
};

class DeviceStream {
public:
    virtual ~DeviceStream() = default;
    // Why the stream stopped by itself, once it has; none while it runs. Never waits.
    virtual std::optional<AudioError> failure() const = 0;
};

// Size checks the layers leave to us, answered in PortAudio's words whatever the layer.
// `callback_channels` is the channel count of the buffers the callback handles.
std::expected<void, AudioError> check_setup(const StreamSetup& setup, uint16_t callback_channels);

// `render` checked against the setup and made to fill the setup's device channels: a
// device with more channels than the engine's gets silence on the rest.
std::expected<OutputCallback, AudioError> render_for_device(const StreamSetup& setup, uint16_t engine_channels,
                                                            OutputCallback render);

// Runs `check` every quarter of a second on a thread of its own until destroyed: streams
// log their run-time faults from here, never from the audio thread.
class StreamWatch {
public:
    explicit StreamWatch(std::function<void()> check);

private:
    std::jthread thread_;
};

}  // namespace vorlane
