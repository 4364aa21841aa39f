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

// "settings.json" in the configuration folder.
std::filesystem::path settings_path();
// A missing, unreadable or damaged file reads as the defaults, without a message.
AppSettings load_settings();
// Errors: "create settings dir: {}", "serialize settings: {}", "write settings: {}".
std::expected<void, std::string> save_settings(const AppSettings& settings);

}  // namespace vorlane
