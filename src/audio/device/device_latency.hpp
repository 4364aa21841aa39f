// The latency audio devices declare, read from the layer that drives them: JACK's port
// latency ranges for a JACK device, otherwise PortAudio's default low latency of the
// device. Control threads only: JACK is asked over the process's JACK connection.
//
// The engine reaches these through `AudioBackend::query_device_latency_by_name`, which
// test backends replace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/device/audio_backend.hpp"

namespace vorlane::device_latency {

// The declared latency of the device at `device` in the device list (PortAudio's devices,
// then JACK's) in one direction, in frames at `sample_rate`; 0 when nothing can be read. For a JACK device this is the largest
// latency its ports declare (capture latency for input, playback latency for output),
// which JACK counts at the server's rate, the only rate a JACK stream runs at.
uint32_t get_device_latency(uint32_t device, bool is_input, uint32_t sample_rate);

// The place in the device list of the first device of the direction whose name equals
// `name` byte for byte.
std::optional<uint32_t> find_device_by_name(const std::string& name, bool is_input);

// Each direction's named device, or the system default when no name is given or
// nothing matches; 0 for a direction without a device. Logs the figures with the name
// of the layer they came from.
DeviceLatency query_device_latency_by_name(const std::optional<std::string>& input_name,
                                           const std::optional<std::string>& output_name, uint32_t sample_rate);

}  // namespace vorlane::device_latency
