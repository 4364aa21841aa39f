// The per-user settings file: the project root, the preferred audio devices and the
// latency offsets calibrated for pairs of devices.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/json/json.hpp"

namespace vorlane {

// The manual latency offset a calibration found for one input and output device pair
// (nothing: the system default).
struct LatencyOffset {
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    int64_t offset_frames = 0;

    bool operator==(const LatencyOffset&) const = default;
};

struct AppSettings {
    std::optional<std::string> project_root;  // where new project folders are created
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    std::optional<std::string> talkback_device_id;
    std::vector<LatencyOffset> latency_offsets;  // one per pair
    // Arming a track leaves the others armed, so one take records several of them.
    bool record_several_tracks = false;

    bool operator==(const AppSettings&) const = default;
};

// The offset remembered for a device pair, if any.
std::optional<int64_t> remembered_latency_offset(const AppSettings& settings, const std::optional<std::string>& input,
                                                 const std::optional<std::string>& output);
// Remembers `frames` for the pair, replacing what it had.
void remember_latency_offset(AppSettings& settings, const std::optional<std::string>& input,
                             const std::optional<std::string>& output, int64_t frames);

// The file's object, members in their fixed order; also the settings commands' result.
// "latency_offsets" is written only when there is one, and "record_several_tracks" only when
// on, so files (and answers) of users who use neither stay as they were.
Json to_json(const AppSettings& settings);
// Absent members take their defaults (null, no offsets), unknown ones are ignored; a device
// member that is not a string or null, or an offset entry that is not
// {"input_device", "output_device", "offset_frames": integer}, is an error.
std::expected<AppSettings, std::string> app_settings_from_json(const Json& value);

// A missing, unreadable or damaged file at `path` reads as the defaults, without a message.
AppSettings load_settings(const std::filesystem::path& path);
// Errors: "create settings dir: {}", "serialize settings: {}", "write settings: {}".
std::expected<void, std::string> save_settings(const std::filesystem::path& path, const AppSettings& settings);

}  // namespace vorlane
