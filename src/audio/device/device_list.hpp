// Every device the engine can open, by direction and name: PortAudio's (ALSA, OSS) in
// PortAudio's order, then JACK's (see jack_connection.hpp), so a JACK user can pick
// "system" even on a machine whose default is an ALSA card.
//
// PortAudio reads its device tables when it initialises; JACK's devices are read from
// the server at each call, so a server that restarted (or a client that came or went)
// shows at once. The system default of a direction is PortAudio's default device, or
// when PortAudio has none, JACK's first device with channels in that direction.
//
// Callers hold a PortAudioLease.
#pragma once

#include <portaudio.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audio/codec/audio_error.hpp"
#include "audio/device/audio_device_info.hpp"

namespace vorlane {

struct Device {
    enum class Layer { PortAudio, Jack };
    Layer layer = Layer::PortAudio;
    // The device's place in the list: PortAudio's own index for its devices, which come
    // first; JACK's follow.
    uint32_t index = 0;
    PaDeviceIndex portaudio = paNoDevice;  // PortAudio's devices only
    std::string name;
    uint16_t input_channels = 0;
    uint16_t output_channels = 0;

    uint16_t channels(Direction direction) const {
        return direction == Direction::Input ? input_channels : output_channels;
    }
    bool operator==(const Device&) const = default;
};

// Every device, in list order. `Other` with PortAudio's text when its list cannot be read.
std::expected<std::vector<Device>, AudioError> all_devices();

// Every device that has channels in `direction`, with its name, default flag and channel count.
std::expected<std::vector<AudioDeviceInfo>, AudioError> list_devices(Direction direction);

// The first device of the direction whose name equals `name` byte for byte.
std::optional<Device> device_named(const std::string& name, Direction direction);

// The device at `index` in the list, if it has channels in `direction`.
std::optional<Device> device_at(uint32_t index, Direction direction);

// The system default device of the direction, if there is one.
std::optional<Device> default_device(Direction direction);

// The named device when a name is given and found, otherwise the system default of the
// direction; nothing when there is neither.
std::optional<Device> find_device(const std::optional<std::string>& name, Direction direction);

}  // namespace vorlane
