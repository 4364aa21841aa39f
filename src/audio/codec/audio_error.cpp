/*
 * Renders an `AudioError` as the text handed to the interface: detail-carrying kinds get a prefix
 * before their detail, bare kinds a fixed sentence, and `Other` its detail alone.
 */
#include "audio/codec/audio_error.hpp"

#include <fmt/format.h>

namespace vorlane {

std::string AudioError::to_string() const {
    switch (kind_) {
    case Kind::NoDevice: return "no audio device found";
    case Kind::DeviceNotFound: return fmt::format("device not found: {}", detail_);
    case Kind::UnsupportedSampleRate: return fmt::format("unsupported sample rate: {}", detail_);
    case Kind::Stream: return fmt::format("stream error: {}", detail_);
    case Kind::InvalidWav: return fmt::format("invalid WAV file: {}", detail_);
    case Kind::NotInitialized: return "audio engine not initialized";
    case Kind::Other: return detail_;
    }
    // Reached only for a kind value outside the enumerators.
    return detail_;
}

}  // namespace vorlane
