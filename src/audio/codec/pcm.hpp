// Float to 24-bit integer sample conversion, as takes and FLAC masters store it.
#pragma once

#include <cstdint>

namespace vorlane {

// Clamped to [-1, 1], scaled by 2^23 - 1 in float and truncated toward zero; NaN is 0.
// Full scale is symmetric (±8388607), so -8388608 never occurs.
inline int32_t to_pcm24(float sample) {
    if (sample != sample) return 0;
    float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
    return static_cast<int32_t>(clamped * 8388607.0f);
}

}  // namespace vorlane
