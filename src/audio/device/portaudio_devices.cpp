/*
 * Lists and looks up PortAudio devices for one direction, counting only devices with at least one
 * channel that way. Devices are identified by name: the default flag and lookups by name both
 * compare device_name results, and find_device falls back to the default device.
 */
#include "audio/device/portaudio_devices.hpp"

#include <algorithm>
#include <limits>

#include "audio/device/portaudio_library.hpp"

namespace vorlane {
namespace {

int max_channels(const PaDeviceInfo& info, Direction direction) {
    return direction == Direction::Input ? info.maxInputChannels : info.maxOutputChannels;
}

std::optional<std::string> device_name(PaDeviceIndex device) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr || info->name == nullptr) {
        return std::nullopt;
    }
    return std::string(info->name);
}

bool has_channels(PaDeviceIndex device, Direction direction) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return info != nullptr && max_channels(*info, direction) > 0;
}

}  // namespace

std::optional<PaDeviceIndex> default_device(Direction direction) {
    PaDeviceIndex device = direction == Direction::Input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    // paNoDevice means PortAudio has no default for that direction.
    if (device == paNoDevice) {
        return std::nullopt;
    }
    return device;
}

std::expected<std::vector<AudioDeviceInfo>, AudioError> list_devices(Direction direction) {
    std::optional<std::string> default_name;
    if (auto fallback = default_device(direction)) {
        default_name = device_name(*fallback);
    }
    PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code and becomes the error's text.
    if (count < 0) {
        return std::unexpected(AudioError::other(portaudio_error_text(count)));
    }
    std::vector<AudioDeviceInfo> devices;
    for (PaDeviceIndex device = 0; device < count; ++device) {
        if (!has_channels(device, direction)) {
            continue;
        }
        // A device without a name is listed under an empty one, and any listed device whose name
        // equals the default's is marked default.
        std::string name = device_name(device).value_or("");
        bool is_default = default_name && *default_name == name;
        devices.push_back(AudioDeviceInfo::from_device(name, is_default, device_channels(device, direction, 1)));
    }
    return devices;
}

std::optional<PaDeviceIndex> device_named(const std::string& name, Direction direction) {
    PaDeviceIndex count = Pa_GetDeviceCount();
    // The first device with channels that way and this name wins; a negative count runs no loop
    // and yields nullopt.
    for (PaDeviceIndex device = 0; device < count; ++device) {
        if (has_channels(device, direction) && device_name(device) == name) {
            return device;
        }
    }
    return std::nullopt;
}

std::optional<PaDeviceIndex> find_device(const std::optional<std::string>& name, Direction direction) {
    if (name) {
        if (auto named = device_named(*name, direction)) {
            return named;
        }
    }
    // A name that is missing or not found falls back to the default device, which may itself be
    // absent.
    return default_device(direction);
}

uint16_t device_channels(PaDeviceIndex device, Direction direction, uint16_t fallback) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr || max_channels(*info, direction) <= 0) {
        return fallback;
    }
    // Counts above the uint16_t maximum of 65535 are clamped to it.
    return static_cast<uint16_t>(std::min(max_channels(*info, direction), int{std::numeric_limits<uint16_t>::max()}));
}

}  // namespace vorlane
