#include "audio/device/device_latency.hpp"

#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <memory>

#include "audio/device/portaudio_devices.hpp"
#include "audio/device/portaudio_library.hpp"
#include "audio/device/portaudio_stream.hpp"
#include "base/log.hpp"

namespace vorlane::device_latency {
namespace {

Direction direction_of(bool is_input) { return is_input ? Direction::Input : Direction::Output; }

uint32_t seconds_to_frames(double seconds, uint32_t sample_rate) {
    uint64_t frames = frames_between(0.0, seconds, sample_rate).value_or(0);
    return static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX));
}

// PortAudio's JACK host API makes each JACK client a device ("system") and the client's
// ports its channels: capture ports are the client's outputs, playback ports its inputs.
uint32_t jack_client_latency(const std::string& client_name, bool is_input) {
    jack_status_t status{};
    const std::string own_name = get_jack_client_name() + "-latency";
    std::unique_ptr<jack_client_t, decltype(&jack_client_close)> client(
        jack_client_open(own_name.c_str(), JackNoStartServer, &status), &jack_client_close);
    if (!client) {
        return 0;
    }
    std::unique_ptr<const char*, decltype(&jack_free)> ports(
        jack_get_ports(client.get(), nullptr, JACK_DEFAULT_AUDIO_TYPE, is_input ? JackPortIsOutput : JackPortIsInput),
        &jack_free);
    if (!ports) {
        return 0;
    }
    const std::string prefix = client_name + ":";
    uint32_t frames = 0;
    for (const char** name = ports.get(); *name != nullptr; ++name) {
        if (!std::string_view(*name).starts_with(prefix)) {
            continue;
        }
        if (jack_port_t* port = jack_port_by_name(client.get(), *name)) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(port, is_input ? JackCaptureLatency : JackPlaybackLatency, &range);
            frames = std::max(frames, range.max);
        }
    }
    return frames;
}

const char* host_name(PaHostApiIndex host) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(host);
    if (info == nullptr) {
        return "PortAudio";
    }
    switch (info->type) {
    case paJACK: return "JACK";
    case paALSA: return "ALSA";
    case paOSS: return "OSS";
    default: return info->name;
    }
}

std::string device_layer(PaDeviceIndex device) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return host_name(info != nullptr ? info->hostApi : Pa_GetDefaultHostApi());
}

// Names the layer the figures came from: "JACK", "ALSA", or both as "JACK/ALSA" when
// the two directions use different ones.
std::string layer_name(std::optional<PaDeviceIndex> input, std::optional<PaDeviceIndex> output) {
    if (!input && !output) {
        return host_name(Pa_GetDefaultHostApi());
    }
    if (!input || !output) {
        return device_layer(input ? *input : *output);
    }
    std::string in = device_layer(*input);
    std::string out = device_layer(*output);
    return in == out ? in : in + "/" + out;
}

std::optional<PaDeviceIndex> device_for(const std::optional<std::string>& name, bool is_input) {
    if (name) {
        if (auto found = find_device_by_name(*name, is_input)) {
            return static_cast<PaDeviceIndex>(*found);
        }
    }
    return default_device(direction_of(is_input));
}

}  // namespace

uint32_t get_device_latency(uint32_t device, bool is_input, uint32_t sample_rate) {
    PortAudioLease lease;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(static_cast<PaDeviceIndex>(device));
    if (info == nullptr || (is_input ? info->maxInputChannels : info->maxOutputChannels) <= 0) {
        return 0;
    }
    const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
    if (host != nullptr && host->type == paJACK && info->name != nullptr) {
        return jack_client_latency(info->name, is_input);
    }
    double seconds = is_input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    return seconds_to_frames(seconds, sample_rate);
}

std::optional<uint32_t> find_device_by_name(const std::string& name, bool is_input) {
    PortAudioLease lease;
    if (auto device = device_named(name, direction_of(is_input))) {
        return static_cast<uint32_t>(*device);
    }
    return std::nullopt;
}

DeviceLatency query_device_latency_by_name(const std::optional<std::string>& input_name,
                                           const std::optional<std::string>& output_name, uint32_t sample_rate) {
    PortAudioLease lease;
    std::optional<PaDeviceIndex> input = device_for(input_name, true);
    std::optional<PaDeviceIndex> output = device_for(output_name, false);
    DeviceLatency latency{
        .input_frames = input ? get_device_latency(static_cast<uint32_t>(*input), true, sample_rate) : 0,
        .output_frames = output ? get_device_latency(static_cast<uint32_t>(*output), false, sample_rate) : 0,
    };
    log("[device_latency] {} latency: input={} ({}) output={} ({}) frames", layer_name(input, output),
        latency.input_frames, input_name.value_or("default"), latency.output_frames, output_name.value_or("default"));
    return latency;
}

}  // namespace vorlane::device_latency
