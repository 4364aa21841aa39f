/*
 * Answers latency queries by finding devices in the combined device list and reading each one's
 * declared latency from the layer that drives it: JACK port latency ranges through the shared JACK
 * connection, or PortAudio's default low latency converted from seconds to frames. Each public
 * entry point holds a PortAudioLease for the whole call, because the device list and
 * Pa_GetDeviceInfo both need PortAudio initialised. A device that cannot be found or read gives 0
 * frames rather than an error.
 */
#include "audio/device/device_latency.hpp"

#include <portaudio.h>

#include <algorithm>

#include "audio/device/device_list.hpp"
#include "audio/device/device_stream.hpp"
#include "audio/device/jack_connection.hpp"
#include "audio/device/portaudio_library.hpp"
#include "audio/device/portaudio_stream.hpp"
#include "base/log.hpp"

namespace vorlane::device_latency {
namespace {

Direction direction_of(bool is_input) { return is_input ? Direction::Input : Direction::Output; }

// Takes the count from frames_between, treats a missing count as 0, and clamps anything above
// UINT32_MAX so the narrowing cast cannot wrap.
uint32_t seconds_to_frames(double seconds, uint32_t sample_rate) {
    uint64_t frames = frames_between(0.0, seconds, sample_rate).value_or(0);
    return static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX));
}

// Without a reachable JACK server the latency is 0; a device with no matching ports also gives 0,
// because port_latency starts from 0.
uint32_t jack_device_latency(const std::string& device, Direction direction) {
    auto jack = JackConnection::acquire();
    if (!jack) return 0;
    return (*jack)->port_latency((*jack)->device_ports(device, direction), direction);
}

// For a PortAudio device this names the host API behind it: ALSA and OSS by fixed names, any other
// by the name it reports, and plain "PortAudio" when the device or host API info cannot be read.
std::string device_layer(const Device& device) {
    if (device.layer == Device::Layer::Jack) return "JACK";
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.portaudio);
    const PaHostApiInfo* host = info == nullptr ? nullptr : Pa_GetHostApiInfo(info->hostApi);
    if (host == nullptr) return "PortAudio";
    switch (host->type) {
    case paALSA: return "ALSA";
    case paOSS: return "OSS";
    default: return host->name;
    }
}

// Names the layer the figures came from: "JACK", "ALSA", or both as "JACK/ALSA" when
// the two directions use different ones.
std::string layer_name(const std::optional<Device>& input, const std::optional<Device>& output) {
    if (!input && !output) return "no device";
    // With only one direction present, that device's layer alone names the source.
    if (!input || !output) return device_layer(input ? *input : *output);
    std::string in = device_layer(*input);
    std::string out = device_layer(*output);
    // The same layer on both sides gives one name, e.g. "ALSA"; different layers are joined input
    // first, e.g. "JACK/ALSA".
    return in == out ? in : in + "/" + out;
}

// JACK devices are asked by name through the JACK connection; PortAudio devices report seconds,
// picked by direction and converted at `sample_rate`, and a device whose info is gone gives 0.
uint32_t latency_of(const Device& device, Direction direction, uint32_t sample_rate) {
    if (device.layer == Device::Layer::Jack) return jack_device_latency(device.name, direction);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.portaudio);
    if (info == nullptr) return 0;
    double seconds = direction == Direction::Input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    return seconds_to_frames(seconds, sample_rate);
}

}  // namespace

uint32_t get_device_latency(uint32_t device, bool is_input, uint32_t sample_rate) {
    PortAudioLease lease;
    // `device` is a position in the combined list, so JACK devices are reached past PortAudio's;
    // an index out of range, or one without channels in the direction, gives 0.
    auto found = device_at(device, direction_of(is_input));
    return found ? latency_of(*found, direction_of(is_input), sample_rate) : 0;
}

std::optional<uint32_t> find_device_by_name(const std::string& name, bool is_input) {
    PortAudioLease lease;
    // Only devices with channels in the direction match; the returned position fits
    // get_device_latency, though JACK's part of the list is read anew at each call.
    if (auto device = device_named(name, direction_of(is_input))) {
        return device->index;
    }
    return std::nullopt;
}

DeviceLatency query_device_latency_by_name(const std::optional<std::string>& input_name,
                                           const std::optional<std::string>& output_name, uint32_t sample_rate) {
    PortAudioLease lease;
    // find_device falls back to the system default when the name is absent or unmatched, so a
    // result is empty only when the direction has no device at all.
    std::optional<Device> input = find_device(input_name, Direction::Input);
    std::optional<Device> output = find_device(output_name, Direction::Output);
    DeviceLatency latency{
        .input_frames = input ? latency_of(*input, Direction::Input, sample_rate) : 0,
        .output_frames = output ? latency_of(*output, Direction::Output, sample_rate) : 0,
    };
    // The given name is logged even when it matched nothing and the default was measured instead.
    log("[device_latency] {} latency: input={} ({}) output={} ({}) frames", layer_name(input, output),
        latency.input_frames, input_name.value_or("default"), latency.output_frames, output_name.value_or("default"));
    return latency;
}

}  // namespace vorlane::device_latency
