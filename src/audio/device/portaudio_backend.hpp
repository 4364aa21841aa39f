// The device backend: the engine's streams and the device lists, through PortAudio for
// ALSA (and whatever reaches it through ALSA, such as PipeWire) and straight through
// JACK's own library for JACK.
//
// When the input is on the output's device (always so on JACK), the output stream is
// reopened once as one full-duplex stream and the input callback rides on it, so each
// cycle's input pairs with that cycle's output by construction. Inputs on another device
// get a stream of their own, with a clock of its own.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio/device/audio_backend.hpp"
#include "audio/device/device_stream.hpp"
#include "audio/device/portaudio_library.hpp"
#include "base/published.hpp"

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
    std::optional<AudioError> output_failure() const override;
    std::optional<AudioError> input_failure() const override;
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
    // A stream of the setup's layer in place of the running output stream.
    std::expected<std::unique_ptr<DeviceStream>, AudioError> open_output(const StreamSetup& setup,
                                                                         uint16_t engine_channels,
                                                                         const std::shared_ptr<OutputCallback>& render);
    // The running output's setup again, carrying `input_channels` of its device's input.
    std::expected<std::unique_ptr<DeviceStream>, AudioError> open_duplex(uint16_t input_channels);
    // Reopens the output stream carrying `input_channels` of its device's input; false
    // (logged) when the device refuses, the output then running as before.
    bool join_input_to_output(uint16_t input_channels);
    std::expected<void, AudioError> open_separate_input(const EngineConfig& config, InputCallback callback);
    // Hands the output stream's input to `handler` (or to nobody); with `wait`, returns
    // once the stream no longer calls the previous one.
    void hand_duplex_input(std::shared_ptr<InputCallback> handler, bool wait);

    // Declared in this order so the streams stop before the latency figures they write
    // go, and PortAudio stays initialised until the very end (a JACK stream holds JACK's
    // connection itself).
    PortAudioLease lease_;
    std::optional<std::string> input_device_;
    std::optional<std::string> output_device_;
    std::atomic<uint64_t> input_latency_{0};
    std::atomic<uint64_t> output_latency_{0};
    // The open output: its callback (kept to reopen the stream with input), how it was
    // opened, and whether it carries its device's input, of how many channels.
    std::shared_ptr<OutputCallback> render_;
    StreamSetup output_setup_;
    EngineConfig output_config_;
    uint16_t duplex_channels_ = 0;  // 0: output only
    Published<InputCallback> duplex_input_{nullptr};
    std::unique_ptr<DeviceStream> output_stream_;
    std::unique_ptr<DeviceStream> input_stream_;
};

}  // namespace vorlane
