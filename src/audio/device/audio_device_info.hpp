// One audio device as the interface lists it.
#pragma once

#include <cstdint>
#include <string>

namespace vorlane {

enum class Direction { Input, Output };

// One audio device as the interface lists it. A device is identified by its name.
struct AudioDeviceInfo {
    std::string id;
    std::string name;
    bool is_default = false;
    uint16_t channel_count = 1;

    // Applies the fallbacks for a device whose name or channel count could not be read
    // (an empty name, a channel count of 0).
    static AudioDeviceInfo from_device(const std::string& name, bool is_default, uint16_t channel_count);

    bool operator==(const AudioDeviceInfo&) const = default;
};

}  // namespace vorlane
