// The vocabulary shared by the engine, the backend and the codecs: device
// descriptions, input routing and the engine's error type.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vorlane {

// Every fallible engine, backend and codec operation reports one of these.
// `to_string()` is the text commands hand to the interface unchanged.
class AudioError {
public:
    enum class Kind { NoDevice, DeviceNotFound, UnsupportedSampleRate, Stream, InvalidWav, NotInitialized, Other };

    static AudioError no_device() { return {Kind::NoDevice, {}}; }
    static AudioError device_not_found(std::string name) { return {Kind::DeviceNotFound, std::move(name)}; }
    static AudioError unsupported_sample_rate(uint32_t rate) { return {Kind::UnsupportedSampleRate, std::to_string(rate)}; }
    static AudioError stream(std::string text) { return {Kind::Stream, std::move(text)}; }
    static AudioError invalid_wav(std::string text) { return {Kind::InvalidWav, std::move(text)}; }
    static AudioError not_initialized() { return {Kind::NotInitialized, {}}; }
    static AudioError other(std::string text) { return {Kind::Other, std::move(text)}; }

    Kind kind() const { return kind_; }
    // What the error carries (a device name, a rate, the layer's text); empty for the bare kinds.
    const std::string& detail() const { return detail_; }
    std::string to_string() const;

    bool operator==(const AudioError&) const = default;

private:
    AudioError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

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

// Which device input channels feed a track. The variant's index equals the number of
// routed channels, which the monitor path uses as its channel count.
struct InputNone {
    bool operator==(const InputNone&) const = default;
};
struct InputMono {
    uint16_t channel = 0;
    bool operator==(const InputMono&) const = default;
};
struct InputStereo {
    uint16_t left = 0;
    uint16_t right = 1;
    bool operator==(const InputStereo&) const = default;
};
using InputAssignment = std::variant<InputNone, InputMono, InputStereo>;

inline InputAssignment default_input_assignment() { return InputMono{0}; }
inline uint16_t routed_channels(const InputAssignment& a) { return static_cast<uint16_t>(a.index()); }

// The text form used in log lines: "None", "Mono { channel: 0 }", "Stereo { left: 0, right: 1 }".
std::string to_string(const InputAssignment& assignment);

}  // namespace vorlane
