// The test signal of the latency calibration and where it is found again in a recording of
// it. Pure signal processing: no engine, no device.
//
// The probe is a maximum-length sequence: its correlation with itself is one sharp peak
// over a flat floor far below it, so the lag at which a recording matches it best is the
// round trip, to the frame, whatever the gain and polarity on the way.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vorlane {

// The probe's level: −12 dBFS, loud enough to stand far above the noise of an input, soft
// enough to pass a chain with a little gain unclipped.
inline constexpr float kProbeLevel = 0.25f;

// One period of a maximum-length sequence of 2^15 − 1 frames (0.68 s at 48 kHz), each frame
// ±kProbeLevel.
std::vector<float> make_probe();

enum class ProbeFailure {
    NothingCameBack,  // what came back is far below the probe, or unrelated to it
    Clipped,          // the probe came back at full scale, its shape lost
    Ambiguous,        // a second match nearly as strong as the best: an echo, a doubled path
};

struct RoundTrip {
    uint64_t lag = 0;         // the frame of `recorded` where the probe's first frame sits
    double confidence = 0.0;  // 1 − (strongest match away from the peak) ÷ (the peak), in [0, 1]
};

// Finds `probe` in `recorded` by cross-correlation, among the lags at which it lies wholly
// inside. Nothing came back when the best match holds less than 1 % of the probe's level
// or is less than a tenth of what was recorded there; clipped when a sample there reaches
// ±0.999; ambiguous when a match outside the peak's close neighbourhood reaches half of it.
std::expected<RoundTrip, ProbeFailure> find_round_trip(std::span<const float> probe, std::span<const float> recorded);

}  // namespace vorlane
