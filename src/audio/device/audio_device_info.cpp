/*
 * Builds a listing entry for a device. An empty name gets placeholder id and name strings and is
 * never marked as the default, and the channel count is at least 1.
 */
#include "audio/device/audio_device_info.hpp"

namespace vorlane {

AudioDeviceInfo AudioDeviceInfo::from_device(const std::string& name, bool is_default, uint16_t channel_count) {
    return AudioDeviceInfo{
        .id = name.empty() ? "unknown" : name,
        .name = name.empty() ? "Unknown Device" : name,
        .is_default = is_default && !name.empty(),
        .channel_count = channel_count == 0 ? uint16_t{1} : channel_count,
    };
}

}  // namespace vorlane
