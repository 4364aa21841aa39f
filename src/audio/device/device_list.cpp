/*
 * Builds the combined device list afresh on each call, PortAudio's devices first with their list
 * index equal to PortAudio's index, then one entry per JACK client found on the server. Every
 * lookup, whether by name, by index, by default, or by name with fallback, scans such a fresh
 * list. A failed PortAudio count becomes an error or an empty result, while an unreachable JACK
 * server just leaves JACK's part out. Lookups for a direction skip devices without channels in
 * that direction.
 */
#include "audio/device/device_list.hpp"

#include <algorithm>
#include <limits>

#include "audio/device/jack_connection.hpp"
#include "audio/device/portaudio_library.hpp"

namespace vorlane {
namespace {

// Clamps PortAudio's int count into uint16_t range: a negative count becomes 0 and one above 65535
// becomes 65535.
uint16_t channel_count(int channels) {
    return static_cast<uint16_t>(std::clamp(channels, 0, int{std::numeric_limits<uint16_t>::max()}));
}

std::optional<Device> default_of(const std::vector<Device>& devices, Direction direction) {
    // The default is matched by PortAudio index; only when PortAudio has no default does the first
    // JACK device with channels in the direction stand in. A PortAudio default without channels in
    // the direction yields no default, and JACK is not tried.
    PaDeviceIndex portaudio = direction == Direction::Input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& device) {
        return device.channels(direction) > 0 &&
               (portaudio != paNoDevice ? device.portaudio == portaudio : device.layer == Device::Layer::Jack);
    });
    if (found == devices.end()) return std::nullopt;
    return *found;
}

// Exact, case-sensitive match; with duplicate names the first in list order wins, so PortAudio's
// devices come before JACK's.
std::optional<Device> named_in(const std::vector<Device>& devices, const std::string& name, Direction direction) {
    auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& device) {
        return device.channels(direction) > 0 && device.name == name;
    });
    if (found == devices.end()) return std::nullopt;
    return *found;
}

}  // namespace

std::expected<std::vector<Device>, AudioError> all_devices() {
    PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code, reported with its text.
    if (count < 0) {
        return std::unexpected(AudioError::other(portaudio_error_text(count)));
    }
    std::vector<Device> devices;
    for (PaDeviceIndex index = 0; index < count; ++index) {
        // A null info still adds an entry, with an empty name and no channels, so list positions
        // stay equal to PortAudio's indices.
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        devices.push_back(Device{
            .layer = Device::Layer::PortAudio,
            .index = static_cast<uint32_t>(index),
            .portaudio = index,
            .name = info != nullptr && info->name != nullptr ? info->name : "",
            .input_channels = channel_count(info != nullptr ? info->maxInputChannels : 0),
            .output_channels = channel_count(info != nullptr ? info->maxOutputChannels : 0),
        });
    }
    // No JACK server, no JACK devices.
    if (auto jack = JackConnection::acquire()) {
        for (JackDevice& found : (*jack)->devices()) {
            devices.push_back(Device{
                .layer = Device::Layer::Jack,
                .index = static_cast<uint32_t>(devices.size()),
                .portaudio = paNoDevice,
                .name = std::move(found.name),
                .input_channels = found.input_channels,
                .output_channels = found.output_channels,
            });
        }
    }
    return devices;
}

std::expected<std::vector<AudioDeviceInfo>, AudioError> list_devices(Direction direction) {
    auto devices = all_devices();
    if (!devices) return std::unexpected(devices.error());
    std::optional<Device> fallback = default_of(*devices, direction);
    std::vector<AudioDeviceInfo> listed;
    for (const Device& device : *devices) {
        if (device.channels(direction) == 0) continue;
        // The default flag compares names, not entries, so every listed device carrying the
        // default's name is flagged.
        const bool is_default = fallback && fallback->name == device.name;
        listed.push_back(AudioDeviceInfo::from_device(device.name, is_default, device.channels(direction)));
    }
    return listed;
}

std::optional<Device> device_named(const std::string& name, Direction direction) {
    auto devices = all_devices();
    if (!devices) return std::nullopt;
    return named_in(*devices, name, direction);
}

std::optional<Device> device_at(uint32_t index, Direction direction) {
    auto devices = all_devices();
    // Out of range, or no channels in the direction, gives nothing rather than an error.
    if (!devices || index >= devices->size() || (*devices)[index].channels(direction) == 0) return std::nullopt;
    return (*devices)[index];
}

std::optional<Device> default_device(Direction direction) {
    auto devices = all_devices();
    if (!devices) return std::nullopt;
    return default_of(*devices, direction);
}

std::optional<Device> find_device(const std::optional<std::string>& name, Direction direction) {
    auto devices = all_devices();
    if (!devices) return std::nullopt;
    if (name) {
        // A given name that matches nothing falls back to the default without notice.
        if (auto named = named_in(*devices, *name, direction)) return named;
    }
    return default_of(*devices, direction);
}

}  // namespace vorlane
