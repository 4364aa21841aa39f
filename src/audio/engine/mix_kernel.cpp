#include "audio/engine/mix_kernel.hpp"

#include <cmath>

namespace vorlane {
namespace {

// Distributed binaries cannot assume AVX2; per-function clones pick it at load time.
#define VORLANE_HOT_KERNEL __attribute__((target_clones("avx2", "default")))

// Branch-free max keeps the peak reductions vectorisable.
inline float peak_of(float peak, float v) {
    float a = std::fabs(v);
    return a > peak ? a : peak;
}

VORLANE_HOT_KERNEL
void mix_stereo_into_stereo(const float* __restrict src, float* __restrict out, size_t first, size_t count,
                            GainRamp ramp, float& peak_l, float& peak_r) {
    float pl = peak_l;
    float pr = peak_r;
    for (size_t i = 0; i < count; ++i) {
        float k = static_cast<float>(first + i) * ramp.inv_frames;
        float l = src[2 * i] * (ramp.start_l + ramp.delta_l * k);
        float r = src[2 * i + 1] * (ramp.start_r + ramp.delta_r * k);
        out[2 * (first + i)] += l;
        out[2 * (first + i) + 1] += r;
        pl = peak_of(pl, l);
        pr = peak_of(pr, r);
    }
    peak_l = pl;
    peak_r = pr;
}

VORLANE_HOT_KERNEL
void mix_mono_into_stereo(const float* __restrict src, float* __restrict out, size_t first, size_t count,
                          GainRamp ramp, float& peak_l, float& peak_r) {
    float pl = peak_l;
    float pr = peak_r;
    for (size_t i = 0; i < count; ++i) {
        float k = static_cast<float>(first + i) * ramp.inv_frames;
        float l = src[i] * (ramp.start_l + ramp.delta_l * k);
        float r = src[i] * (ramp.start_r + ramp.delta_r * k);
        out[2 * (first + i)] += l;
        out[2 * (first + i) + 1] += r;
        pl = peak_of(pl, l);
        pr = peak_of(pr, r);
    }
    peak_l = pl;
    peak_r = pr;
}

void mix_general(const float* src, uint16_t src_channels, float* out, uint16_t out_channels, size_t first,
                 size_t count, const GainRamp& ramp, float& peak_l, float& peak_r) {
    for (size_t i = 0; i < count; ++i) {
        float k = static_cast<float>(first + i) * ramp.inv_frames;
        const float* frame = src + i * src_channels;
        float l = frame[0] * (ramp.start_l + ramp.delta_l * k);
        float r = (src_channels > 1 ? frame[1] : frame[0]) * (ramp.start_r + ramp.delta_r * k);
        out[(first + i) * out_channels] += l;
        out[(first + i) * out_channels + 1] += r;
        peak_l = peak_of(peak_l, l);
        peak_r = peak_of(peak_r, r);
    }
}

}  // namespace

void mix_with_ramp(const float* src, uint16_t src_channels, float* out, uint16_t out_channels, size_t first_frame,
                   size_t count, const GainRamp& ramp, float& peak_l, float& peak_r) {
    if (out_channels == 2 && src_channels == 2) {
        mix_stereo_into_stereo(src, out, first_frame, count, ramp, peak_l, peak_r);
    } else if (out_channels == 2 && src_channels == 1) {
        mix_mono_into_stereo(src, out, first_frame, count, ramp, peak_l, peak_r);
    } else {
        mix_general(src, src_channels, out, out_channels, first_frame, count, ramp, peak_l, peak_r);
    }
}

}  // namespace vorlane
