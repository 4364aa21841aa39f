// PortAudio's devices seen the way the engine names them: by direction and by name.
//
// Devices of every host API PortAudio offers (ALSA, JACK, OSS) are listed together in
// PortAudio's order, so a JACK user can pick "system" even on a machine whose default is
// an ALSA card. The system default of a direction is PortAudio's default device.
//
// Callers hold a PortAudioLease. PortAudio's device tables do not change between its
// initialisation and termination, so reading them needs no lock.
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

enum class Direction { Input, Output };

// Every device that has channels in `direction`, with its name, default flag and channel
// count. `Other` with PortAudio's text when the device list cannot be read.
std::expected<std::vector<AudioDeviceInfo>, AudioError> list_devices(Direction direction);

// The first device of the direction whose name equals `name` byte for byte.
std::optional<PaDeviceIndex> device_named(const std::string& name, Direction direction);

// The system default device of the direction, if there is one.
std::optional<PaDeviceIndex> default_device(Direction direction);

// The named device when a name is given and found, otherwise the system default of the
// direction; nothing when there is neither.
std::optional<PaDeviceIndex> find_device(const std::optional<std::string>& name, Direction direction);

// The device's channel count in the direction, or `fallback` when it cannot be read.
uint16_t device_channels(PaDeviceIndex device, Direction direction, uint16_t fallback);

}  // namespace vorlane
