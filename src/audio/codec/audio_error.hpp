// The error every engine, backend and codec operation reports.
#pragma once

#include <string>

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

}  // namespace vorlane
