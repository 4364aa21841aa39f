/*
 * Converts device info, input assignments and WAV metadata to insertion-ordered JSON objects, and
 * parses an input assignment back from JSON. Parsing checks for an object, then a string "type"
 * tag, then the channel fields that tag needs, and returns the first problem as text.
 */
#include "app/json/audio_json.hpp"

#include <fmt/format.h>

#include <limits>

namespace vorlane {

Json to_json(const AudioDeviceInfo& device) {
    Json out = Json::object();
    out["id"] = device.id;
    out["name"] = device.name;
    out["is_default"] = device.is_default;
    out["channel_count"] = device.channel_count;
    return out;
}

// Each variant alternative gets its own object shape, and none carries only the tag.
Json to_json(const InputAssignment& assignment) {
    struct Visitor {
        Json operator()(const InputNone&) const { return Json{{"type", "none"}}; }
        Json operator()(const InputMono& m) const { return Json{{"type", "mono"}, {"channel", m.channel}}; }
        Json operator()(const InputStereo& s) const {
            return Json{{"type", "stereo"}, {"left", s.left}, {"right", s.right}};
        }
    };
    return std::visit(Visitor{}, assignment);
}

Json to_json(const WavFileMetadata& metadata) {
    Json out = Json::object();
    out["peaks"] = metadata.peaks;
    out["peaks_l"] = metadata.peaks_l;
    out["peaks_r"] = metadata.peaks_r;
    out["duration_frames"] = metadata.duration_frames;
    out["sample_rate"] = metadata.sample_rate;
    out["channels"] = metadata.channels;
    return out;
}

namespace {

// Accepts an integer from 0 to 65535. Floats, strings, negatives and larger numbers are refused
// with the offending value dumped into the message; for example, 70000 gives "invalid value 70000
// for field `channel`, expected u16".
std::expected<uint16_t, std::string> channel_field(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) {
        return std::unexpected(fmt::format("missing field `{}`", name));
    }
    bool fits = (it->is_number_unsigned() || it->is_number_integer()) && it->get<int64_t>() >= 0 &&
                it->get<int64_t>() <= std::numeric_limits<uint16_t>::max();
    if (!fits) {
        return std::unexpected(fmt::format("invalid value {} for field `{}`, expected u16", it->dump(), name));
    }
    return static_cast<uint16_t>(it->get<int64_t>());
}

}  // namespace

std::expected<InputAssignment, std::string> input_assignment_from_json(const Json& value) {
    if (!value.is_object()) {
        return std::unexpected(fmt::format("invalid type: {}, expected an input assignment object", value.dump()));
    }
    auto tag = value.find("type");
    if (tag == value.end()) {
        return std::unexpected(std::string("missing field `type`"));
    }
    if (!tag->is_string()) {
        return std::unexpected(fmt::format("invalid type: {}, expected the tag `type` as a string", tag->dump()));
    }
    // Tags compare exactly, so "Mono" falls through to the unknown-variant error.
    const auto& name = tag->get_ref<const std::string&>();
    if (name == "none") {
        // Members other than the tag are not read here, so extra fields are accepted.
        return InputNone{};
    }
    if (name == "mono") {
        auto channel = channel_field(value, "channel");
        if (!channel) return std::unexpected(channel.error());
        return InputMono{*channel};
    }
    if (name == "stereo") {
        // Left is checked first, so when both fields are bad only left's error is reported.
        auto left = channel_field(value, "left");
        if (!left) return std::unexpected(left.error());
        auto right = channel_field(value, "right");
        if (!right) return std::unexpected(right.error());
        return InputStereo{*left, *right};
    }
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of `none`, `mono`, `stereo`", name));
}

}  // namespace vorlane
