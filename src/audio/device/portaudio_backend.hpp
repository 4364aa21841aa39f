// The device backend: the engine's streams and the device lists, through PortAudio
// (ALSA and JACK, and whatever reaches PortAudio through them, such as PipeWire).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio/device/audio_backend.hpp"
#include "audio/device/portaudio_library.hpp"
#include "audio/device/portaudio_stream.hpp"

namespace vorlane {

class PortAudioBackend final : public AudioBackend {
public:
    PortAudioBackend() = default;

    std::expected<std::vector<AudioDeviceInfo>, AudioError> enumerate_input_devices() override;
    std::expected<std::vector<AudioDeviceInfo>, AudioError> enumerate_output_devices() override;
    std::expected<void, AudioError> open_output_stream(const EngineConfig& config, OutputCallback callback) override;
    void close_output_stream() override;
    std::expected<void, AudioError> open_input_stream(const EngineConfig& config, InputCallback callback) override;
    void close_input_stream() override;
    uint64_t input_latency_frames() const override;
    uint64_t output_latency_frames() const override;
    void set_input_device(std::optional<std::string> name) override;
    void set_output_device(std::optional<std::string> name) override;
    uint16_t input_channel_count() override;
    DeviceLatency query_device_latency_by_name(const std::optional<std::string>& input_device,
                                               const std::optional<std::string>& output_device,
                                               uint32_t sample_rate) override;

private:
    std::expected<std::vector<AudioDeviceInfo>, AudioError> enumerate(Direction direction);

    // Declared in this order so the streams stop before the latency figures they write
    // go, and PortAudio stays initialised until the very end.
    PortAudioLease lease_;
    std::optional<std::string> input_device_;
    std::optional<std::string> output_device_;
    std::atomic<uint64_t> input_latency_{0};
    std::atomic<uint64_t> output_latency_{0};
    std::unique_ptr<PortAudioStream> output_stream_;
    std::unique_ptr<PortAudioStream> input_stream_;
};

}  // namespace vorlane
