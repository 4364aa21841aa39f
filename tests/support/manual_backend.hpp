// A backend without a device: tests open streams on it and then drive the engine's
// callbacks by hand with buffers they own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/device/audio_backend.hpp"

namespace vorlane::test {

class ManualBackend final : public AudioBackend {
public:
    std::expected<std::vector<AudioDeviceInfo>, AudioError> enumerate_input_devices() override { return inputs; }
    std::expected<std::vector<AudioDeviceInfo>, AudioError> enumerate_output_devices() override { return outputs; }
    std::expected<void, AudioError> open_output_stream(const EngineConfig& config, OutputCallback callback) override {
        if (fail_output_open) return std::unexpected(*fail_output_open);
        output_config = config;
        output = std::move(callback);
        output_failed.reset();  // the new stream replaces the failed one
        ++output_opens;
        return {};
    }
    void close_output_stream() override {
        output = nullptr;
        output_failed.reset();
    }
    std::expected<void, AudioError> open_input_stream(const EngineConfig& config, InputCallback callback) override {
        if (fail_input_open) return std::unexpected(*fail_input_open);  // the running stream stays
        ++input_opens;
        input_config = config;
        input = std::move(callback);
        input_failed.reset();
        return {};
    }
    void close_input_stream() override {
        input = nullptr;
        input_failed.reset();
    }
    std::optional<AudioError> output_failure() const override { return output_failed; }
    std::optional<AudioError> input_failure() const override { return input_failed; }
    uint64_t input_latency_frames() const override { return 0; }
    uint64_t output_latency_frames() const override { return 0; }
    void set_input_device(std::optional<std::string> name) override { input_device = std::move(name); }
    void set_output_device(std::optional<std::string> name) override { output_device = std::move(name); }
    uint16_t input_channel_count() override { return input_channels; }
    DeviceLatency query_device_latency_by_name(const std::optional<std::string>&, const std::optional<std::string>&,
                                               uint32_t) override {
        return device_latency;
    }

    // One output buffer of `frames` stereo frames, as the device would ask for it.
    std::vector<float> render(size_t frames) {
        std::vector<float> buffer(frames * output_config.channels, -99.0f);  // the callback must overwrite all
        output(buffer);
        return buffer;
    }

    // One input buffer, as the device would deliver it: `frames` frames of `input_channels`
    // channels, sample (f, c) being value(f, c).
    template <typename Value>
    void feed(size_t frames, Value value) {
        std::vector<float> buffer(frames * input_channels);
        for (size_t f = 0; f < frames; ++f) {
            for (uint16_t c = 0; c < input_channels; ++c) buffer[f * input_channels + c] = value(f, c);
        }
        input(buffer, input_channels);
    }

    std::vector<AudioDeviceInfo> inputs;
    std::vector<AudioDeviceInfo> outputs;
    std::optional<AudioError> fail_output_open;
    std::optional<AudioError> fail_input_open;
    // A stream that stopped by itself, as a device that went away leaves it; the next open
    // of its direction clears it.
    std::optional<AudioError> output_failed;
    std::optional<AudioError> input_failed;
    EngineConfig output_config;
    EngineConfig input_config;
    OutputCallback output;
    InputCallback input;
    int output_opens = 0;
    int input_opens = 0;
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    uint16_t input_channels = 2;
    DeviceLatency device_latency;
};

}  // namespace vorlane::test
