// The engine's only door to the operating system's audio: device lists, one output
// stream and one input stream.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/codec/audio_error.hpp"
#include "audio/device/audio_device_info.hpp"
#include "audio/device/engine_config.hpp"

namespace vorlane {

// Runs on the audio layer's real-time thread: fill every sample of `interleaved`
// (frames × `EngineConfig::channels`). Must not allocate, block, log or touch files.
using OutputCallback = std::function<void(std::span<float> interleaved)>;
// Runs on the audio layer's real-time thread with the device's native channels interleaved.
using InputCallback = std::function<void(std::span<const float> interleaved, uint16_t channels)>;

// The latency the chosen devices declare, in frames at the engine rate; 0 where a device
// declares none or cannot be read.
struct DeviceLatency {
    uint32_t input_frames = 0;
    uint32_t output_frames = 0;
    bool operator==(const DeviceLatency&) const = default;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    virtual std::expected<std::vector<AudioDeviceInfo>, AudioError> enumerate_input_devices() = 0;
    virtual std::expected<std::vector<AudioDeviceInfo>, AudioError> enumerate_output_devices() = 0;
    // Opening replaces the running stream of that direction, which stops before the new
    // one's first callback (the two never run at once); a failed open leaves it running.
    virtual std::expected<void, AudioError> open_output_stream(const EngineConfig& config, OutputCallback callback) = 0;
    virtual void close_output_stream() = 0;
    virtual std::expected<void, AudioError> open_input_stream(const EngineConfig& config, InputCallback callback) = 0;
    virtual void close_input_stream() = 0;
    // Why the open stream of that direction stopped by itself (its device went away, its
    // audio server quit), once it has; none while it runs or when none is open. A failed
    // stream stays until the next open of its direction replaces it. Never waits.
    virtual std::optional<AudioError> output_failure() const = 0;
    virtual std::optional<AudioError> input_failure() const = 0;
    // Measured on each stream's first callback; 0 until then.
    virtual uint64_t input_latency_frames() const = 0;
    virtual uint64_t output_latency_frames() const = 0;
    // A name takes effect at the next open of that direction; nothing means the system default.
    virtual void set_input_device(std::optional<std::string> name) = 0;
    virtual void set_output_device(std::optional<std::string> name) = 0;
    virtual uint16_t input_channel_count() = 0;
    // The recording's latency compensation is built on this figure; names as for the
    // set_*_device calls (nothing or an unknown name means the system default). Test
    // backends answer the figures a test needs.
    virtual DeviceLatency query_device_latency_by_name(const std::optional<std::string>& input_device,
                                                       const std::optional<std::string>& output_device,
                                                       uint32_t sample_rate) = 0;
    // For backends that must be driven to deliver input; device backends need nothing.
    virtual void pump_input() {}
};

}  // namespace vorlane
