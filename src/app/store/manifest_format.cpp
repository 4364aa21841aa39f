#include "app/store/manifest_format.hpp"

#include "app/audio_json.hpp"

namespace vorlane {
namespace {

template <typename T>
Json map_to_json(const std::map<std::string, T>& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map) {
        if constexpr (std::is_same_v<T, InputAssignment>) {
            out[key] = to_json(value);
        } else {
            out[key] = value;
        }
    }
    return out;
}

template <typename T>
Json optional_to_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

template <typename T>
std::expected<T, std::string> read_record(const Json& value) {
    T out;
    if (auto r = read_json(value, out); !r) return std::unexpected(r.error().to_string());
    return out;
}

}  // namespace

Json to_json(const LocalTake& take) {
    Json out = Json::object();
    out["take_id"] = take.take_id;
    out["track_id"] = take.track_id;
    out["wav_path"] = take.wav_path;
    out["start_frame"] = take.start_frame;
    out["duration_frames"] = take.duration_frames;
    out["duration_ms"] = take.duration_ms;
    out["sample_rate"] = take.sample_rate;
    out["peaks"] = take.peaks;
    out["peaks_l"] = take.peaks_l;
    out["peaks_r"] = take.peaks_r;
    out["channels"] = take.channels;
    return out;
}

Json to_json(const SessionViewState& s) {
    Json out = Json::object();
    out["positionFrames"] = s.position_frames;
    out["clickOn"] = s.click_on;
    out["clickVolume"] = s.click_volume;
    out["masterVolume"] = s.master_volume;
    out["talkbackReceiveVolume"] = s.talkback_receive_volume;
    out["loopEnabled"] = s.loop_enabled;
    out["loopStartFrame"] = s.loop_start_frame;
    out["loopEndFrame"] = s.loop_end_frame;
    out["viewStartFrame"] = s.view_start_frame;
    out["viewEndFrame"] = s.view_end_frame;
    out["waveformZoom"] = s.waveform_zoom;
    out["mutedTracks"] = map_to_json(s.muted_tracks);
    out["soloedTracks"] = map_to_json(s.soloed_tracks);
    out["armedTracks"] = map_to_json(s.armed_tracks);
    out["trackVolumes"] = map_to_json(s.track_volumes);
    out["trackPans"] = map_to_json(s.track_pans);
    out["inputDevice"] = optional_to_json(s.input_device);
    out["outputDevice"] = optional_to_json(s.output_device);
    out["trackInputAssignment"] = map_to_json(s.track_input_assignment);
    out["trackInputTrim"] = map_to_json(s.track_input_trim);
    out["trackInputMonitor"] = map_to_json(s.track_input_monitor);
    out["punchEnabled"] = s.punch_enabled;
    out["punchInFrame"] = s.punch_in_frame;
    out["punchOutFrame"] = s.punch_out_frame;
    out["countIn"] = s.count_in;
    out["activeTakeIds"] = map_to_json(s.active_take_ids);
    out["mixerOpen"] = optional_to_json(s.mixer_open);
    out["mixerHeight"] = optional_to_json(s.mixer_height);
    return out;
}

Json to_json(const ProjectManifest& m) {
    Json out = Json::object();
    out["project_name"] = m.project_name;
    out["project_dir"] = optional_to_json(m.project_dir);
    out["bpm"] = m.bpm;
    out["time_sig"] = m.time_sig;
    out["sample_rate"] = m.sample_rate;
    Json takes = Json::array();
    for (const auto& take : m.takes) takes.push_back(to_json(take));
    out["takes"] = std::move(takes);
    out["view_state"] = to_json(m.view_state);
    Json pending = Json::array();
    for (const auto& p : m.pending_take_downloads) pending.push_back(Json{{"take_id", p.take_id}, {"track_id", p.track_id}});
    out["pending_take_downloads"] = std::move(pending);
    return out;
}

Json to_json(const MissingTake& take) { return Json{{"take_id", take.take_id}, {"track_id", take.track_id}}; }

Json to_json(const LoadLocalTakesResult& result) {
    Json takes = Json::array();
    for (const auto& take : result.takes) takes.push_back(to_json(take));
    Json missing = Json::array();
    for (const auto& take : result.missing) missing.push_back(to_json(take));
    return Json{{"takes", std::move(takes)}, {"missing", std::move(missing)}};
}

JsonRead read_json(const Json& v, LocalTake& out) {
    return JsonFields(v)
        .required("take_id", out.take_id)
        .required("track_id", out.track_id)
        .required("wav_path", out.wav_path)
        .required("start_frame", out.start_frame)
        .required("duration_frames", out.duration_frames)
        .required("duration_ms", out.duration_ms)
        .required("sample_rate", out.sample_rate)
        .required("peaks", out.peaks)
        .optional("peaks_l", out.peaks_l)
        .optional("peaks_r", out.peaks_r)
        .optional("channels", out.channels)
        .result();
}

JsonRead read_json(const Json& v, SessionViewState& out) {
    return JsonFields(v)
        .optional("positionFrames", out.position_frames)
        .optional("clickOn", out.click_on)
        .optional("clickVolume", out.click_volume)
        .optional("masterVolume", out.master_volume)
        .optional("talkbackReceiveVolume", out.talkback_receive_volume)
        .optional("loopEnabled", out.loop_enabled)
        .optional("loopStartFrame", out.loop_start_frame)
        .optional("loopEndFrame", out.loop_end_frame)
        .optional("viewStartFrame", out.view_start_frame)
        .optional("viewEndFrame", out.view_end_frame)
        .optional("waveformZoom", out.waveform_zoom)
        .optional("mutedTracks", out.muted_tracks)
        .optional("soloedTracks", out.soloed_tracks)
        .optional("armedTracks", out.armed_tracks)
        .optional("trackVolumes", out.track_volumes)
        .optional("trackPans", out.track_pans)
        .optional("inputDevice", out.input_device)
        .optional("outputDevice", out.output_device)
        .optional("trackInputAssignment", out.track_input_assignment)
        .optional("trackInputTrim", out.track_input_trim)
        .optional("trackInputMonitor", out.track_input_monitor)
        .optional("punchEnabled", out.punch_enabled)
        .optional("punchInFrame", out.punch_in_frame)
        .optional("punchOutFrame", out.punch_out_frame)
        .optional("countIn", out.count_in)
        .optional("activeTakeIds", out.active_take_ids)
        .optional("mixerOpen", out.mixer_open)
        .optional("mixerHeight", out.mixer_height)
        .result();
}

JsonRead read_json(const Json& v, PendingTakeDownload& out) {
    return JsonFields(v).required("take_id", out.take_id).required("track_id", out.track_id).result();
}

JsonRead read_json(const Json& v, ProjectManifest& out) {
    return JsonFields(v)
        .optional("project_name", out.project_name)
        .optional("project_dir", out.project_dir)
        .optional("bpm", out.bpm)
        .optional("time_sig", out.time_sig)
        .optional("sample_rate", out.sample_rate)
        .required("takes", out.takes)
        .optional("view_state", out.view_state)
        .optional("pending_take_downloads", out.pending_take_downloads)
        .result();
}

std::expected<ProjectManifest, std::string> project_manifest_from_json(const Json& value) {
    return read_record<ProjectManifest>(value);
}

std::expected<SessionViewState, std::string> session_view_state_from_json(const Json& value) {
    return read_record<SessionViewState>(value);
}

}  // namespace vorlane
