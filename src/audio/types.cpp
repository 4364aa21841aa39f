/*
 * Turns errors, device descriptions and input assignments into text, and applies the fallbacks for
 * unreadable device details.
 */
#include "audio/types.hpp"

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
    // Reached only for a kind_ value outside the listed enumerators.
    return detail_;
}

AudioDeviceInfo AudioDeviceInfo::from_device(const std::string& name, bool is_default, uint16_t channel_count) {
    return AudioDeviceInfo{
        .id = name.empty() ? "unknown" : name,
        .name = name.empty() ? "Unknown Device" : name,
        .is_default = is_default && !name.empty(),
        .channel_count = channel_count == 0 ? uint16_t{1} : channel_count,
    };
}

std::string to_string(const InputAssignment& assignment) {
    struct Text {
        std::string operator()(const InputNone&) const { return "None"; }
        // Doubled braces print literal braces, so InputMono{3} gives "Mono { channel: 3 }".
        std::string operator()(const InputMono& m) const { return fmt::format("Mono {{ channel: {} }}", m.channel); }
        std::string operator()(const InputStereo& s) const {
            return fmt::format("Stereo {{ left: {}, right: {} }}", s.left, s.right);
        }
    };
    return std::visit(Text{}, assignment);
}

}  // namespace vorlane
