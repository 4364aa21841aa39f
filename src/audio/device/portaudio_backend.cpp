/*
 * Implements the device backend. Device lists come from the PortAudio device list, and streams
 * open through JackStream or PortAudioStream according to the device's layer. Opening an input on
 * the output's device, at its rate and buffer size, reopens the output as a full-duplex stream
 * whose input callback is published in `duplex_input_`; any other input gets its own stream in
 * `input_stream_`. hand_duplex_input moves the input between these and must run before a separate
 * input starts. Each open passes the running stream as `replaced`, so the stream class itself
 * retires the old one.
 */
#include "audio/device/portaudio_backend.hpp"

#include <chrono>
#include <thread>

#include "audio/device/device_latency.hpp"
#include "audio/device/device_list.hpp"
#include "audio/device/jack_stream.hpp"
#include "audio/device/portaudio_stream.hpp"
#include "base/log.hpp"

namespace vorlane {

std::expected<std::vector<AudioDeviceInfo>, AudioError> PortAudioBackend::enumerate_input_devices() {
    return enumerate(Direction::Input);
}

std::expected<std::vector<AudioDeviceInfo>, AudioError> PortAudioBackend::enumerate_output_devices() {
    return enumerate(Direction::Output);
}

std::expected<std::vector<AudioDeviceInfo>, AudioError> PortAudioBackend::enumerate(Direction direction) {
    // Device lists need PortAudio to be initialised; if the lease failed, its status is reported
    // instead.
    if (lease_.status() != paNoError) {
        return std::unexpected(AudioError::other(portaudio_error_text(lease_.status())));
    }
    return list_devices(direction);
}

namespace {

// Every stream opened from the shared callback, including a reopening as duplex, calls the one
// object kept in `render_`.
OutputCallback forward(std::shared_ptr<OutputCallback> render) {
    return [render = std::move(render)](std::span<float> out) { (*render)(out); };
}

// How long a handover waits for the duplex stream's next cycle: longer than any period.
constexpr auto kHandoverTimeout = std::chrono::seconds(1);

}  // namespace

std::expected<void, AudioError> PortAudioBackend::open_output_stream(const EngineConfig& config,
                                                                     OutputCallback callback) {
    auto device = find_device(output_device_, Direction::Output);
    if (!device) {
        return std::unexpected(AudioError::no_device());
    }
    const uint16_t native = device->output_channels;
    // A device with three or more channels opens with all of them, and the engine fills its own
    // count: an 8-channel device with a stereo engine opens 8, while a 2-channel device with a
    // mono engine opens 1.
    const uint16_t used = native >= 3 ? native : config.channels;
    log("[audio] opening output stream: requested {}ch, native {}ch, using {}ch", config.channels, native, used);
    StreamSetup setup{.device = std::move(*device),
                      .device_channels = used,
                      .sample_rate = config.sample_rate,
                      .buffer_frames = config.buffer_size};
    auto render = std::make_shared<OutputCallback>(std::move(callback));
    // An input riding on the old stream loses it, and goes back to the next open_input_stream.
    hand_duplex_input(nullptr, false);
    // `output_stream_` goes in as the stream to replace. If the open fails, the fields below keep
    // describing the old stream.
    auto stream = open_output(setup, config.channels, render);
    if (!stream) {
        return std::unexpected(stream.error());
    }
    output_stream_ = std::move(*stream);
    render_ = std::move(render);
    output_setup_ = std::move(setup);
    output_config_ = config;
    // The new stream carries no input, whatever the old one did.
    duplex_channels_ = 0;
    return {};
}

void PortAudioBackend::close_output_stream() {
    // The riding handler is read before the output goes, since publishing null below drops it from
    // the slot.
    std::shared_ptr<InputCallback> riding = duplex_input_.latest();
    output_stream_.reset();
    render_.reset();
    duplex_channels_ = 0;
    duplex_input_.publish(nullptr);
    // The separate input runs at the output's rate and buffer size, the only config at hand. A
    // failure is only logged, because close has no error to return.
    if (riding) {
        // The input carries on, on a stream of its own.
        if (auto opened = open_separate_input(output_config_, [riding](std::span<const float> in, uint16_t channels) {
                (*riding)(in, channels);
            });
            !opened) {
            log("[audio] the input stopped with the output stream: {}", opened.error().to_string());
        }
    }
}

std::expected<void, AudioError> PortAudioBackend::open_input_stream(const EngineConfig& config,
                                                                    InputCallback callback) {
    auto device = find_device(input_device_, Direction::Input);
    if (!device) {
        return std::unexpected(AudioError::no_device());
    }
    const uint16_t native = device->input_channels;
    log("[audio] opening input stream: {} native channels", native);
    // Duplex needs the same device at the same rate and buffer size as the running output;
    // anything else opens a separate input.
    const bool same_device = output_stream_ && *device == output_setup_.device &&
                             config.sample_rate == output_config_.sample_rate &&
                             config.buffer_size == output_config_.buffer_size;
    // An output that already carries this many input channels is not reopened; the new callback is
    // simply handed to it.
    if (same_device && (duplex_channels_ == native || join_input_to_output(native))) {
        input_stream_.reset();  // stopped before the new input's first cycle
        hand_duplex_input(std::make_shared<InputCallback>(std::move(callback)), false);
        return {};
    }
    return open_separate_input(config, std::move(callback));
}

bool PortAudioBackend::join_input_to_output(uint16_t input_channels) {
    // open_duplex replaces `output_stream_` itself, so after a failure the output may be gone.
    auto stream = open_duplex(input_channels);
    if (!stream) {
        log("[audio] cannot run input and output as one stream ({}); the input gets a stream of its own",
            stream.error().to_string());
        if (!output_stream_) {
            // The device refused to start after the old stream stopped: bring the output back alone.
            auto alone = open_output(output_setup_, output_config_.channels, render_);
            // If this open fails too, no output runs.
            if (alone) output_stream_ = std::move(*alone);
        }
        return false;
    }
    output_stream_ = std::move(*stream);
    duplex_channels_ = input_channels;
    log("[audio] output stream reopened full-duplex with {} input channels", input_channels);
    return true;
}

std::expected<void, AudioError> PortAudioBackend::open_separate_input(const EngineConfig& config,
                                                                      InputCallback callback) {
    auto device = find_device(input_device_, Direction::Input);
    if (!device) {
        return std::unexpected(AudioError::no_device());
    }
    // The separate input opens with every channel the device has.
    const uint16_t native = device->input_channels;
    // An input riding on the output stream stops there before this one starts.
    hand_duplex_input(nullptr, true);
    // The stream runs the device at the engine rate: PortAudio sets the device's rate (or
    // fails the open when the device cannot run at it, as JACK does at any other rate).
    StreamSetup setup{.device = std::move(*device),
                      .device_channels = native,
                      .sample_rate = config.sample_rate,
                      .buffer_frames = config.buffer_size};
    // The old separate input goes in as `replaced`, so the open function retires it.
    auto stream = setup.device.layer == Device::Layer::Jack
                      ? JackStream::open_input(setup, std::move(callback), input_latency_, input_stream_)
                      : PortAudioStream::open_input(setup, std::move(callback), input_latency_, input_stream_);
    if (!stream) {
        return std::unexpected(stream.error());
    }
    input_stream_ = std::move(*stream);
    return {};
}

void PortAudioBackend::hand_duplex_input(std::shared_ptr<InputCallback> handler, bool wait) {
    // Nothing changes when there is no handler now and none is being set.
    if (!handler && !duplex_input_.latest()) return;
    duplex_input_.publish(std::move(handler));
    // Only a running duplex stream reads the slot, so the wait applies only then.
    if (!wait || !output_stream_ || duplex_channels_ == 0) return;
    // Polls every millisecond until the stream has read the latest value or a second has passed. A
    // stalled stream therefore cannot hang the caller, but after a timeout the previous handler
    // may still be in use.
    auto deadline = std::chrono::steady_clock::now() + kHandoverTimeout;
    while (!duplex_input_.reader_has_latest() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PortAudioBackend::close_input_stream() {
    // The separate stream stops first, then any riding input is dropped without waiting.
    input_stream_.reset();
    hand_duplex_input(nullptr, false);
}

std::optional<AudioError> PortAudioBackend::output_failure() const {
    return output_stream_ ? output_stream_->failure() : std::nullopt;
}

std::optional<AudioError> PortAudioBackend::input_failure() const {
    // An input riding on the output stream fails with it.
    if (duplex_input_.latest()) return output_failure();
    return input_stream_ ? input_stream_->failure() : std::nullopt;
}

// Relaxed loads: the streams store these figures on their first cycle, and nothing else is read
// alongside them.
uint64_t PortAudioBackend::input_latency_frames() const { return input_latency_.load(std::memory_order_relaxed); }

uint64_t PortAudioBackend::output_latency_frames() const { return output_latency_.load(std::memory_order_relaxed); }

void PortAudioBackend::set_input_device(std::optional<std::string> name) { input_device_ = std::move(name); }

void PortAudioBackend::set_output_device(std::optional<std::string> name) { output_device_ = std::move(name); }

uint16_t PortAudioBackend::input_channel_count() {
    auto device = find_device(input_device_, Direction::Input);
    // With no device found, one channel is reported.
    return device ? device->input_channels : uint16_t{1};
}

std::expected<std::unique_ptr<DeviceStream>, AudioError> PortAudioBackend::open_output(
    const StreamSetup& setup, uint16_t engine_channels, const std::shared_ptr<OutputCallback>& render) {
    if (setup.device.layer == Device::Layer::Jack) {
        // Both branches pass `output_stream_` as the stream the new one replaces.
        return JackStream::open_output(setup, engine_channels, forward(render), output_latency_, output_stream_);
    }
    return PortAudioStream::open_output(setup, engine_channels, forward(render), output_latency_, output_stream_);
}

std::expected<std::unique_ptr<DeviceStream>, AudioError> PortAudioBackend::open_duplex(uint16_t input_channels) {
    // The duplex stream reuses the output's setup, channels and callback unchanged, adding only
    // the input side.
    if (output_setup_.device.layer == Device::Layer::Jack) {
        return JackStream::open_duplex(output_setup_, output_config_.channels, input_channels, forward(render_),
                                       duplex_input_, output_latency_, input_latency_, output_stream_);
    }
    return PortAudioStream::open_duplex(output_setup_, output_config_.channels, input_channels, forward(render_),
                                        duplex_input_, output_latency_, input_latency_, output_stream_);
}

DeviceLatency PortAudioBackend::query_device_latency_by_name(const std::optional<std::string>& input_device,
                                                             const std::optional<std::string>& output_device,
                                                             uint32_t sample_rate) {
    return device_latency::query_device_latency_by_name(input_device, output_device, sample_rate);
}

}  // namespace vorlane
