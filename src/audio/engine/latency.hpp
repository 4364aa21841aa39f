// The latency a recording is compensated by: the engine buffer, the input device's
// declared latency and a manual offset (which may be negative).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/device/audio_backend.hpp"
#include "audio/device/engine_config.hpp"

namespace vorlane {

class LatencyCompensation {
public:
    LatencyCompensation(AudioBackend& backend, EngineConfig config) : backend_(backend), config_(config) {}

    // The devices the latency query asks about; nothing means the system default.
    void set_input_device(std::optional<std::string> name) { input_device_ = std::move(name); }
    void set_output_device(std::optional<std::string> name) { output_device_ = std::move(name); }
    const std::optional<std::string>& input_device() const { return input_device_; }
    const std::optional<std::string>& output_device() const { return output_device_; }
    // Takes effect at once: the compensation is worked out again.
    void set_manual_offset(int64_t frames);
    int64_t manual_offset() const { return manual_offset_; }
    // Asks the backend for the devices' latency and works out the compensation from it.
    void update();
    uint64_t frames() const { return compensation_frames_; }

private:
    AudioBackend& backend_;
    EngineConfig config_;
    std::optional<std::string> input_device_;
    std::optional<std::string> output_device_;
    int64_t manual_offset_ = 0;
    uint64_t compensation_frames_ = 0;
};

}  // namespace vorlane
