/*
 * Supplies the project server's base address from the environment, and the PortAudio device
 * backend that each new engine drives unless it is replaced.
 */
#include "app/core/audio_state.hpp"

#include <cstdlib>

#include "base/utf8_text.hpp"

#include "audio/device/portaudio_backend.hpp"

namespace vorlane {

std::string get_api_url() {
    const char* value = std::getenv("API_URL");
    if (value != nullptr && is_valid_utf8(value)) {
        return value;
    }
    return VORLANE_DEFAULT_API_URL;
}

std::unique_ptr<AudioBackend> make_device_backend() { return std::make_unique<PortAudioBackend>(); }

}  // namespace vorlane
