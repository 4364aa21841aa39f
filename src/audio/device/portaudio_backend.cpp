#include "audio/device/portaudio_backend.hpp"

#include "audio/device/device_latency.hpp"
#include "audio/device/portaudio_devices.hpp"
#include "base/log.hpp"

namespace vorlane {

std::expected<std::vector<AudioDeviceInfo>, AudioError> PortAudioBackend::enumerate_input_devices() {
    return enumerate(Direction::Input);
}

std::expected<std::vector<AudioDeviceInfo>, AudioError> PortAudioBackend::enumerate_output_devices() {
    return enumerate(Direction::Output);
}

std::expected<std::vector<AudioDeviceInfo>, AudioError> PortAudioBackend::enumerate(Direction direction) {
    if (lease_.status() != paNoError) {
        return std::unexpected(AudioError::other(portaudio_error_text(lease_.status())));
    }
    return list_devices(direction);
}

std::expected<void, AudioError> PortAudioBackend::open_output_stream(const EngineConfig& config,
                                                                     OutputCallback callback) {
    auto device = find_device(output_device_, Direction::Output);
    if (!device) {
        return std::unexpected(AudioError::no_device());
    }
    const uint16_t native = device_channels(*device, Direction::Output, 2);
    const uint16_t used = native >= 3 ? native : config.channels;
    log("[portaudio] opening output stream: requested {}ch, native {}ch, using {}ch", config.channels, native, used);
    auto stream = PortAudioStream::open_output(
        {.device = *device, .device_channels = used, .sample_rate = config.sample_rate, .buffer_frames = config.buffer_size},
        config.channels, std::move(callback), output_latency_, output_stream_);
    if (!stream) {
        return std::unexpected(stream.error());
    }
    output_stream_ = std::move(*stream);
    return {};
}

void PortAudioBackend::close_output_stream() { output_stream_.reset(); }

std::expected<void, AudioError> PortAudioBackend::open_input_stream(const EngineConfig& config,
                                                                    InputCallback callback) {
    auto device = find_device(input_device_, Direction::Input);
    if (!device) {
        return std::unexpected(AudioError::no_device());
    }
    const uint16_t native = device_channels(*device, Direction::Input, 1);
    log("[portaudio] opening input stream: {} native channels", native);
    // The stream runs the device at the engine rate: PortAudio sets the device's rate (or
    // fails the open when the device cannot run at it, as JACK does at any other rate).
    auto stream = PortAudioStream::open_input(
        {.device = *device, .device_channels = native, .sample_rate = config.sample_rate, .buffer_frames = config.buffer_size},
        std::move(callback), input_latency_, input_stream_);
    if (!stream) {
        return std::unexpected(stream.error());
    }
    input_stream_ = std::move(*stream);
    return {};
}

void PortAudioBackend::close_input_stream() { input_stream_.reset(); }

uint64_t PortAudioBackend::input_latency_frames() const { return input_latency_.load(std::memory_order_relaxed); }

uint64_t PortAudioBackend::output_latency_frames() const { return output_latency_.load(std::memory_order_relaxed); }

void PortAudioBackend::set_input_device(std::optional<std::string> name) { input_device_ = std::move(name); }

void PortAudioBackend::set_output_device(std::optional<std::string> name) { output_device_ = std::move(name); }

uint16_t PortAudioBackend::input_channel_count() {
    auto device = find_device(input_device_, Direction::Input);
    return device ? device_channels(*device, Direction::Input, 1) : uint16_t{1};
}

DeviceLatency PortAudioBackend::query_device_latency_by_name(const std::optional<std::string>& input_device,
                                                             const std::optional<std::string>& output_device,
                                                             uint32_t sample_rate) {
    return device_latency::query_device_latency_by_name(input_device, output_device, sample_rate);
}

}  // namespace vorlane
