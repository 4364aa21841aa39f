// One running PortAudio stream (ALSA, OSS) of 32-bit float samples with a fixed buffer size.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "audio/device/audio_backend.hpp"
#include "audio/device/device_stream.hpp"
#include "audio/device/portaudio_library.hpp"
#include "base/published.hpp"

namespace vorlane {

// What a stream's audio thread works with; private to the stream.
struct StreamCallbackState;

// Frames from `earlier` to `later` (seconds on one stream clock) at `sample_rate`,
// truncated toward zero (within a thousandth of a frame) and saturated; nothing when
// `later` is earlier.
std::optional<uint64_t> frames_between(double earlier, double later, uint32_t sample_rate);

// Started when opened; closing (destruction) stops it. Each stream measures its latency
// on the first callback whose time stamps allow it and writes it to the given atomic,
// which must outlive the stream. Run-time faults the layer reports (underflows,
// overflows, a stream that stopped by itself) are logged from a watcher thread, never
// from the audio thread.
class PortAudioStream final : public DeviceStream {
public:
    // `engine_channels` is what `render` fills; a device with more channels gets the
    // engine's channels first and silence on the rest. Once the device is open, `replaced`
    // (the running stream of that direction, if any) is stopped before the new one starts;
    // a failed open leaves it running.
    static std::expected<std::unique_ptr<DeviceStream>, AudioError> open_output(
        const StreamSetup& setup, uint16_t engine_channels, OutputCallback render, std::atomic<uint64_t>& latency,
        std::unique_ptr<DeviceStream>& replaced);
    // One stream for both directions of one device, so each cycle's input and output are
    // paired: after rendering, each cycle hands `input_channels` channels of input to the
    // handler `input` holds then (none: the input is dropped). Otherwise as `open_output`.
    static std::expected<std::unique_ptr<DeviceStream>, AudioError> open_duplex(
        const StreamSetup& setup, uint16_t engine_channels, uint16_t input_channels, OutputCallback render,
        Published<InputCallback>& input, std::atomic<uint64_t>& output_latency, std::atomic<uint64_t>& input_latency,
        std::unique_ptr<DeviceStream>& replaced);
    // `capture` receives all the device channels of the setup.
    static std::expected<std::unique_ptr<DeviceStream>, AudioError> open_input(
        const StreamSetup& setup, InputCallback capture, std::atomic<uint64_t>& latency,
        std::unique_ptr<DeviceStream>& replaced);

    ~PortAudioStream() override;
    PortAudioStream(const PortAudioStream&) = delete;
    PortAudioStream& operator=(const PortAudioStream&) = delete;

    // Read from PortAudio on the caller's thread, never from the audio thread.
    std::optional<AudioError> failure() const override;

private:
    explicit PortAudioStream(std::unique_ptr<StreamCallbackState> state);
    static std::expected<std::unique_ptr<DeviceStream>, AudioError> launch(
        std::unique_ptr<StreamCallbackState> state, const StreamSetup& setup,
        std::unique_ptr<DeviceStream>& replaced);
    std::expected<void, AudioError> open(const StreamSetup& setup);
    std::expected<void, AudioError> start();
    void watch();

    PortAudioLease lease_;  // first member: PortAudio outlives the stream
    std::unique_ptr<StreamCallbackState> state_;
    PaStream* stream_ = nullptr;
    bool started_ = false;
    bool reported_stop_ = false;  // touched by the watcher only
    std::optional<StreamWatch> watcher_;
};

}  // namespace vorlane
