// The device lists behind the interface's device pickers.
#pragma once

#include "app/core/command_registry.hpp"
#include "audio/device/audio_backend.hpp"

namespace vorlane {

// Both directions' devices of `backend` as {"inputs": [...], "outputs": [...]}, each in
// the backend's order; a failed listing answers the error's text.
CommandResult list_audio_devices(AudioBackend& backend);

// `list_audio_devices`: lists through a device backend of its own, so it answers with
// or without an engine.
Command list_audio_devices_command();

}  // namespace vorlane
