#include "app/store/settings.hpp"

#include <fmt/format.h>

#include "app/store/file_io.hpp"
#include "app/store/json_read.hpp"

namespace vorlane {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json to_json(const AppSettings& settings) {
    Json out = Json::object();
    out["project_root"] = optional_text(settings.project_root);
    out["input_device"] = optional_text(settings.input_device);
    out["output_device"] = optional_text(settings.output_device);
    out["talkback_device_id"] = optional_text(settings.talkback_device_id);
    return out;
}

std::expected<AppSettings, std::string> app_settings_from_json(const Json& value) {
    AppSettings settings;
    auto read = JsonFields(value)
                    .optional("project_root", settings.project_root)
                    .optional("input_device", settings.input_device)
                    .optional("output_device", settings.output_device)
                    .optional("talkback_device_id", settings.talkback_device_id)
                    .result();
    if (!read) return std::unexpected(read.error().to_string());
    return settings;
}

AppSettings load_settings(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return {};
    Json json = Json::parse(*text, nullptr, false);
    if (json.is_discarded()) return {};
    return app_settings_from_json(json).value_or(AppSettings{});
}

std::expected<void, std::string> save_settings(const std::filesystem::path& path, const AppSettings& settings) {
    if (auto created = create_dirs_synced(path.parent_path()); !created) {
        return std::unexpected(fmt::format("create settings dir: {}", created.error().message()));
    }
    std::string text;
    try {
        text = to_json(settings).dump(2);
    } catch (const Json::exception& e) {
        return std::unexpected(fmt::format("serialize settings: {}", e.what()));
    }
    // Replaced through a flushed temporary file, so a failed or interrupted write keeps the
    // previous settings instead of leaving a truncated file.
    if (auto written = replace_file_synced(path, text); !written) {
        return std::unexpected(fmt::format("write settings: {}", written.error().message()));
    }
    return {};
}

}  // namespace vorlane
