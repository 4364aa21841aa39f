// The per-user settings file: the project root and the preferred audio devices.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/json/json.hpp"

namespace vorlane {

struct AppSettings {
    std::optional<std::string> project_root;  // where new project folders are created
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    std::optional<std::string> talkback_device_id;

    bool operator==(const AppSettings&) const = default;
};

// The file's object, members in their fixed order; also the settings commands' result.
Json to_json(const AppSettings& settings);
// Absent members take their defaults (null), unknown ones are ignored; anything else
// that is not a string or null is an error.
std::expected<AppSettings, std::string> app_settings_from_json(const Json& value);

// A missing, unreadable or damaged file at `path` reads as the defaults, without a message.
AppSettings load_settings(const std::filesystem::path& path);
// Errors: "create settings dir: {}", "serialize settings: {}", "write settings: {}".
std::expected<void, std::string> save_settings(const std::filesystem::path& path, const AppSettings& settings);

}  // namespace vorlane
