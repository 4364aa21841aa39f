// Which device input channels feed a track, and its text form for log lines.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vorlane {

// Which device input channels feed a track. The variant's index equals the number of
// routed channels, which the monitor path uses as its channel count.
struct InputNone {
    bool operator==(const InputNone&) const = default;
};
struct InputMono {
    uint16_t channel = 0;
    bool operator==(const InputMono&) const = default;
};
struct InputStereo {
    uint16_t left = 0;
    uint16_t right = 1;
    bool operator==(const InputStereo&) const = default;
};
using InputAssignment = std::variant<InputNone, InputMono, InputStereo>;

inline InputAssignment default_input_assignment() { return InputMono{0}; }
inline uint16_t routed_channels(const InputAssignment& a) { return static_cast<uint16_t>(a.index()); }
// Channels of a take recorded through `a`: a track without input records mono silence.
inline uint16_t recorded_channels(const InputAssignment& a) { return std::holds_alternative<InputStereo>(a) ? 2 : 1; }

// The text form used in log lines: "None", "Mono { channel: 0 }", "Stereo { left: 0, right: 1 }".
std::string to_string(const InputAssignment& assignment);

}  // namespace vorlane
