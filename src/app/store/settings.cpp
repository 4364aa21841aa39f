/*
 * Converts AppSettings to and from the JSON of the settings file and keeps its latency offsets, at
 * most one per device pair, since remember_latency_offset updates an existing pair in place.
 * Loading turns every failure into the defaults. Saving creates the folder, serialises the
 * settings, then replaces the file through replace_file_synced.
 */
#include "app/store/settings.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "app/store/file_io.hpp"
#include "app/store/json_read.hpp"

namespace vorlane {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Found by the sequence reader of json_read.hpp.
JsonRead read_json(const Json& v, LatencyOffset& out) {
    // The two device members are required. offset_frames is checked by hand so that only an
    // integer fitting int64_t is accepted: 2^63 arrives unsigned and is refused, while -5 and 5
    // pass.
    JsonRead read = JsonFields(v)
                        .required("input_device", out.input_device)
                        .required("output_device", out.output_device)
                        .result();
    if (!read) return read;
    auto frames = v.find("offset_frames");
    if (frames == v.end()) return std::unexpected(JsonReadError{"", "missing field `offset_frames`"});
    // A non-integer, such as 1.5 or "3", gets the same type error as a value that is too large,
    // nested under offset_frames.
    if (!frames->is_number_integer() || (frames->is_number_unsigned() && frames->get<uint64_t>() > INT64_MAX)) {
        return std::unexpected(nest_json_error("offset_frames", json_type_error(*frames, "an integer")));
    }
    out.offset_frames = frames->get<int64_t>();
    return {};
}

std::optional<int64_t> remembered_latency_offset(const AppSettings& settings, const std::optional<std::string>& input,
                                                 const std::optional<std::string>& output) {
    // The first entry whose devices equal both arguments wins. An absent device equals only an
    // absent one, so the system-default pair is a key of its own.
    for (const auto& entry : settings.latency_offsets) {
        if (entry.input_device == input && entry.output_device == output) return entry.offset_frames;
    }
    return std::nullopt;
}

void remember_latency_offset(AppSettings& settings, const std::optional<std::string>& input,
                             const std::optional<std::string>& output, int64_t frames) {
    for (auto& entry : settings.latency_offsets) {
        if (entry.input_device == input && entry.output_device == output) {
            entry.offset_frames = frames;
            return;
        }
    }
    // A new pair is appended, so entries keep the order in which their pairs were first
    // calibrated.
    settings.latency_offsets.push_back({input, output, frames});
}

Json to_json(const AppSettings& settings) {
    Json out = Json::object();
    // An absent value is written as null, so these four members are always present.
    out["project_root"] = optional_text(settings.project_root);
    out["input_device"] = optional_text(settings.input_device);
    out["output_device"] = optional_text(settings.output_device);
    out["talkback_device_id"] = optional_text(settings.talkback_device_id);
    if (!settings.latency_offsets.empty()) {
        Json offsets = Json::array();
        for (const auto& entry : settings.latency_offsets) {
            offsets.push_back({{"input_device", optional_text(entry.input_device)},
                               {"output_device", optional_text(entry.output_device)},
                               {"offset_frames", entry.offset_frames}});
        }
        out["latency_offsets"] = std::move(offsets);
    }
    if (settings.record_several_tracks) out["record_several_tracks"] = true;
    return out;
}

std::expected<AppSettings, std::string> app_settings_from_json(const Json& value) {
    AppSettings settings;
    auto read = JsonFields(value)
                    .optional("project_root", settings.project_root)
                    .optional("input_device", settings.input_device)
                    .optional("output_device", settings.output_device)
                    .optional("talkback_device_id", settings.talkback_device_id)
                    .optional("latency_offsets", settings.latency_offsets)
                    .optional("record_several_tracks", settings.record_several_tracks)
                    .result();
    // Any one bad member fails the whole read, with its error given as text.
    if (!read) return std::unexpected(read.error().to_string());
    return settings;
}

AppSettings load_settings(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return {};
    // With exceptions turned off, bad syntax gives a discarded value instead of a throw. A
    // well-formed file with a bad member also falls back, to all the defaults rather than to the
    // members that did read.
    Json json = Json::parse(*text, nullptr, false);
    if (json.is_discarded()) return {};
    return app_settings_from_json(json).value_or(AppSettings{});
}

std::expected<void, std::string> save_settings(const std::filesystem::path& path, const AppSettings& settings) {
    // The folder is made first, so the first save also works on a fresh root.
    if (auto created = create_dirs_synced(path.parent_path()); !created) {
        return std::unexpected(fmt::format("create settings dir: {}", created.error().message()));
    }
    std::string text;
    // dump can throw, for instance on a string that is not valid UTF-8, and that exception is
    // turned into an error here.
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
