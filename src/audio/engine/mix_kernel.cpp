/*
 * Adds one track's frames into an interleaved output buffer with a linear gain ramp per side, and
 * measures the largest absolute value written to each side. mix_with_ramp picks one of three loops
 * by channel layout: stereo into stereo and mono into stereo, both cloned for AVX2, or a general
 * strided loop. Each loop keeps its running maxima as integer bit patterns and turns them back
 * into floats once, after the loop. The caller's peaks are only ever raised.
 */
#include "audio/engine/mix_kernel.hpp"

#include <cstring>

namespace vorlane {
namespace {

// Distributed binaries cannot assume AVX2; per-function clones pick it at load time.
#define VORLANE_HOT_KERNEL __attribute__((target_clones("avx2", "default")))

// Peaks are kept as the bit patterns of absolute values: for non-negative floats these
// order like the numbers, and an integer maximum vectorises where a float one (with its
// NaN rules) does not. The frame index is a 32-bit int for the same reason.
inline uint32_t magnitude_bits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Clearing the sign bit gives the pattern of the absolute value: -0.5f (0xBF000000) becomes
    // 0x3F000000, the pattern of 0.5f.
    return bits & 0x7fffffffu;
}

inline float from_bits(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// This only raises the peak, so a larger peak from earlier calls survives. With count 0 the
// maximum stays 0, which reads back as 0.0f and cannot lower a non-negative peak.
inline void raise_peak(float& peak, uint32_t bits) {
    float v = from_bits(bits);
    if (v > peak) peak = v;
}

VORLANE_HOT_KERNEL
void mix_stereo_into_stereo(const float* __restrict src, float* __restrict out, int first, int count,
                            GainRamp ramp, float& peak_l, float& peak_r) {
    uint32_t pl = 0;
    uint32_t pr = 0;
    for (int i = 0; i < count; ++i) {
        // The ramp position comes from the output frame first + i, not from i, so a buffer mixed
        // in pieces follows one ramp. With first 64 and inv_frames 1/128, the piece starts halfway
        // along it.
        float k = static_cast<float>(first + i) * ramp.inv_frames;
        float l = src[2 * i] * (ramp.start_l + ramp.delta_l * k);
        float r = src[2 * i + 1] * (ramp.start_r + ramp.delta_r * k);
        // Source frame i lands on output frame first + i: `src` points at the first frame to be
        // mixed.
        out[2 * (first + i)] += l;
        out[2 * (first + i) + 1] += r;
        uint32_t bl = magnitude_bits(l);
        uint32_t br = magnitude_bits(r);
        pl = bl > pl ? bl : pl;
        pr = br > pr ? br : pr;
    }
    raise_peak(peak_l, pl);
    raise_peak(peak_r, pr);
}

VORLANE_HOT_KERNEL
void mix_mono_into_stereo(const float* __restrict src, float* __restrict out, int first, int count, GainRamp ramp,
                          float& peak_l, float& peak_r) {
    uint32_t pl = 0;
    uint32_t pr = 0;
    for (int i = 0; i < count; ++i) {
        float k = static_cast<float>(first + i) * ramp.inv_frames;
        float l = src[i] * (ramp.start_l + ramp.delta_l * k);
        float r = src[i] * (ramp.start_r + ramp.delta_r * k);
        out[2 * (first + i)] += l;
        out[2 * (first + i) + 1] += r;
        uint32_t bl = magnitude_bits(l);
        uint32_t br = magnitude_bits(r);
        pl = bl > pl ? bl : pl;
        pr = br > pr ? br : pr;
    }
    raise_peak(peak_l, pl);
    raise_peak(peak_r, pr);
}

void mix_general(const float* src, uint16_t src_channels, float* out, uint16_t out_channels, int first, int count,
                 const GainRamp& ramp, float& peak_l, float& peak_r) {
    uint32_t pl = 0;
    uint32_t pr = 0;
    for (int i = 0; i < count; ++i) {
        float k = static_cast<float>(first + i) * ramp.inv_frames;
        const float* frame = src + static_cast<size_t>(i) * src_channels;
        float l = frame[0] * (ramp.start_l + ramp.delta_l * k);
        // A mono source has only channel 0, and that channel feeds the right side as well.
        float r = (src_channels > 1 ? frame[1] : frame[0]) * (ramp.start_r + ramp.delta_r * k);
        // Only channels 0 and 1 of each output frame are written; any further channels are left as
        // they were.
        size_t at = static_cast<size_t>(first + i) * out_channels;
        out[at] += l;
        out[at + 1] += r;
        uint32_t bl = magnitude_bits(l);
        uint32_t br = magnitude_bits(r);
        pl = bl > pl ? bl : pl;
        pr = br > pr ? br : pr;
    }
    raise_peak(peak_l, pl);
    raise_peak(peak_r, pr);
}

}  // namespace

void mix_with_ramp(const float* src, uint16_t src_channels, float* out, uint16_t out_channels, size_t first_frame,
                   size_t count, const GainRamp& ramp, float& peak_l, float& peak_r) {
    // Both sizes are narrowed to int, so first_frame + count must fit in an int for the indices to
    // hold.
    int first = static_cast<int>(first_frame);
    int n = static_cast<int>(count);
    if (out_channels == 2 && src_channels == 2) {
        mix_stereo_into_stereo(src, out, first, n, ramp, peak_l, peak_r);
    } else if (out_channels == 2 && src_channels == 1) {
        mix_mono_into_stereo(src, out, first, n, ramp, peak_l, peak_r);
    } else {
        mix_general(src, src_channels, out, out_channels, first, n, ramp, peak_l, peak_r);
    }
}

}  // namespace vorlane
