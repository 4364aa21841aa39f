// JSON forms of the audio vocabulary, as the interface sends and receives them.
#pragma once

#include <expected>
#include <string>

#include "app/json/json.hpp"
#include "audio/codec/wav.hpp"
#include "audio/device/audio_device_info.hpp"
#include "audio/device/input_assignment.hpp"

namespace vorlane {

// {"id", "name", "is_default", "channel_count"} in that order.
Json to_json(const AudioDeviceInfo& device);

// {"type":"none"}, {"type":"mono","channel":N}, {"type":"stereo","left":L,"right":R}.
Json to_json(const InputAssignment& assignment);
// Accepts exactly the three tags; a missing or ill-typed field or an unknown tag is an error.
std::expected<InputAssignment, std::string> input_assignment_from_json(const Json& value);

// {"peaks", "peaks_l", "peaks_r", "duration_frames", "sample_rate", "channels"} in that
// order, the names a take record uses.
Json to_json(const WavFileMetadata& metadata);

}  // namespace vorlane
