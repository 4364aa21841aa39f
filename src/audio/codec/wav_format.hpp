// How a WAV file stores its samples, as read from one and given to a new one.
#pragma once

#include <cstdint>

namespace vorlane {

struct WavFormat {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    uint16_t bits_per_sample = 0;
    bool is_float = false;  // 32-bit IEEE float; otherwise integer PCM
};

}  // namespace vorlane
