// The inner loop of the mixer: one track's frames added into the output with a linear
// gain ramp, measuring the peaks written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlane {

// Gains for frame k of an n-frame buffer: start + delta × k ÷ n.
struct GainRamp {
    float start_l;
    float delta_l;
    float start_r;
    float delta_r;
    float inv_frames;  // 1 ÷ n
};

// Adds `count` source frames into output frames first_frame.. (output interleaved with
// `out_channels` ≥ 2, track audio on channels 0 and 1). The source has `src_channels`
// interleaved; a mono source feeds both sides. Raises `peak_l`/`peak_r` to the largest
// absolute value written to each side.
void mix_with_ramp(const float* src, uint16_t src_channels, float* out, uint16_t out_channels, size_t first_frame,
                   size_t count, const GainRamp& ramp, float& peak_l, float& peak_r);

}  // namespace vorlane
