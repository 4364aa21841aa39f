/*
 * Supplies the backend's API address, taken from the API_URL environment variable when it is set
 * and holds well-formed UTF-8, else the built-in default, and builds the device audio backend on
 * PortAudio.
 */
#include "app/audio_state.hpp"

#include <cstdlib>
#include <string_view>

#include "audio/portaudio_backend.hpp"

namespace vorlane {
namespace {

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
        // stray continuation byte or 0xF8 and above gives 0 and is refused.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        // For "é" as C3 A9: len 2, 0xC3 & 0x1F is 0x03, then (0x03 << 6) | 0x29 is 0xE9, which is
        // at least kMin[2].
        uint32_t cp = len == 1 ? c : c & (0x7f >> len);
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid text.
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string get_api_url() {
    const char* value = std::getenv("API_URL");
    if (value != nullptr && is_valid_utf8(value)) {
        return value;
    }
    return VORLANE_DEFAULT_API_URL;
}

std::unique_ptr<AudioBackend> make_device_backend() { return std::make_unique<PortAudioBackend>(); }

}  // namespace vorlane
