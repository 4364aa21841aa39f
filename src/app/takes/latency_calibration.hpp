// Automatic latency calibration. With the interface's output patched to its input, the
// engine plays a probe and records it through the recorder, as a take (so the capture start,
// the latency compensation and the alignment are all measured too); where the probe lands
// in that take gives the manual offset that lines takes up with what was heard. The offsets
// found are remembered per pair of devices and applied again when the pair is chosen.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/core/audio_state.hpp"
#include "app/store/settings.hpp"

namespace vorlane {

inline constexpr const char* kCalibrationBusyText = "stop playback and recording before calibrating latency";
inline constexpr const char* kCalibrationHeardNothingText =
    "calibration heard nothing: connect the output to the input (a cable or the audio server's loopback), check the "
    "input channel and try again";
inline constexpr const char* kCalibrationClippedText =
    "calibration input clipped: turn the input gain or the output level down and try again";
inline constexpr const char* kCalibrationAmbiguousText =
    "calibration heard more than one copy of its signal: connect the output straight to the input, with no other "
    "path between them, and try again";
inline constexpr const char* kCalibrationStalledText =
    "calibration stopped: the output is not playing; check the output device and try again";

struct CalibratedLatency {
    uint64_t round_trip_frames = 0;  // the compensation the offset gives: output to take
    double round_trip_ms = 0.0;
    double confidence = 0.0;  // see `find_round_trip`
    int64_t offset_frames = 0;  // the manual offset now set
};

// Refuses while the transport plays or records. Otherwise records the probe from input
// channel `input_channel` on a temporary track in a temporary folder, with the armed
// tracks, the recording folder, the loop and punch and the position given back afterwards
// whatever the outcome, and sets the manual offset it finds. Waits without holding the
// engine lock. Errors: kCalibrationBusyText, "the input has no channel {n}: choose one from
// 0 to {last}", kCalibrationHeardNothingText, kCalibrationClippedText,
// kCalibrationAmbiguousText, kCalibrationStalledText, "calibration measured an offset of {}
// frames, beyond ±1 s: …", the engine's and the take's own; on any of them the offset stays
// as it was.
std::expected<CalibratedLatency, std::string> calibrate_latency(AudioState& state, uint32_t input_channel);

// Sets the manual offset `settings` remember for the engine's current device pair, or none
// when the pair was never calibrated: an offset found for other devices would misplace
// takes on these.
void apply_remembered_latency(AudioEngine& engine, const AppSettings& settings);

}  // namespace vorlane
