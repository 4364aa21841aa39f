#pragma once

#include <cstdint>

namespace vorlane {

// Handed to the engine at creation and to the backend whenever a stream opens.
struct EngineConfig {
    uint32_t sample_rate = 48000;
    uint32_t buffer_size = 512;  // frames per device buffer
    uint16_t channels = 2;       // the output mix is always stereo
};

}  // namespace vorlane
