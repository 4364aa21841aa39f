// The project manifest's records and their JSON form, shared by the manifest file and the
// session-store commands' results.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/json/json.hpp"
#include "app/store/json_read.hpp"
#include "audio/device/input_assignment.hpp"

namespace vorlane {

// One take file and what the interface draws of it.
struct LocalTake {
    std::string take_id;
    std::string track_id;
    std::string wav_path;  // absolute path of the take's WAV file
    uint64_t start_frame = 0;  // position on the project timeline
    uint64_t duration_frames = 0;
    uint64_t duration_ms = 0;
    uint32_t sample_rate = 0;
    std::vector<float> peaks;
    std::vector<float> peaks_l;
    std::vector<float> peaks_r;
    uint16_t channels = 1;
    // Where the recording was before it was brought into the project, while that is under way:
    // a crash between the record's save and the move leaves this for the next load to finish.
    // Kept in the manifest file only.
    std::optional<std::string> moved_from;
};

// The interface's last view and mixer state, stored without interpretation. Its JSON members
// are camel case, as the interface writes them.
struct SessionViewState {
    uint64_t position_frames = 0;
    bool click_on = false;
    double click_volume = 0.75;
    double master_volume = 0.707;
    double talkback_receive_volume = 0.75;
    bool loop_enabled = false;
    uint64_t loop_start_frame = 0;
    uint64_t loop_end_frame = 0;
    uint64_t view_start_frame = 0;
    uint64_t view_end_frame = 0;
    double waveform_zoom = 1.0;
    std::map<std::string, bool> muted_tracks;
    std::map<std::string, bool> soloed_tracks;
    std::map<std::string, bool> armed_tracks;
    std::map<std::string, double> track_volumes;
    std::map<std::string, double> track_pans;
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    std::map<std::string, InputAssignment> track_input_assignment;
    std::map<std::string, double> track_input_trim;
    std::map<std::string, bool> track_input_monitor;
    bool punch_enabled = false;
    uint64_t punch_in_frame = 0;
    uint64_t punch_out_frame = 0;
    bool count_in = false;
    std::map<std::string, std::string> active_take_ids;  // track id → take id
    std::optional<bool> mixer_open;
    std::optional<double> mixer_height;
};

// A take the project server knows and this machine has still to fetch; carried unchanged.
struct PendingTakeDownload {
    std::string take_id;
    std::string track_id;
};

// What reading a manifest file could not take in. A save writes the unreadable takes back as
// they were, so a damaged record is never dropped; after a lossy read (a member replaced by its
// default, a file read from its backup or repaired) the save keeps the file it replaces aside.
struct ManifestDamage {
    std::vector<std::string> problems;  // one text per fault, naming where it is
    std::vector<Json> unreadable_takes;
    bool lossy = false;
    // The manifest file itself could not be read (what was loaded came from elsewhere): a save
    // moves it aside rather than making it the backup.
    bool file_unreadable = false;
};

struct ProjectManifest {
    std::string project_name;
    std::optional<std::string> project_dir;  // the recording folder, once decided
    uint32_t bpm = 120;
    std::string time_sig = "4/4";
    uint32_t sample_rate = 44100;
    std::vector<LocalTake> takes;  // in insertion order
    SessionViewState view_state;
    std::vector<PendingTakeDownload> pending_take_downloads;
    // Files the exports wrote, by path, with the take each holds: an export finding a file of
    // its name reuses it only when it holds the same take.
    std::map<std::string, std::string> exported_takes;
    // Not part of the file's records: what the load that produced this manifest found damaged.
    ManifestDamage damage;
};

// A take whose WAV file is gone.
struct MissingTake {
    std::string take_id;
    std::string track_id;
};

// A take whose file is there but could not be loaded into the engine.
struct FailedTake {
    std::string take_id;
    std::string track_id;
    std::string error;
};

struct LoadLocalTakesResult {
    std::vector<LocalTake> takes;
    std::vector<MissingTake> missing;
    std::vector<FailedTake> failed;
    std::vector<std::string> recovered;  // takes written from captures left by unstopped recordings
    // Faults of the manifest file: records skipped (and kept in the file), members read as their defaults.
    std::vector<std::string> manifest_problems;
};

// Members in the manifest's fixed order; non-finite numbers become null when written.
Json to_json(const LocalTake& take);
Json to_json(const SessionViewState& state);
Json to_json(const ProjectManifest& manifest);
Json to_json(const MissingTake& take);
Json to_json(const FailedTake& take);
Json to_json(const LoadLocalTakesResult& result);

// The manifest file's text: `to_json(manifest).dump(2)`, except that 32-bit floats are written
// in their shortest form. Throws `Json::exception` on text that is not UTF-8.
std::string manifest_text(const ProjectManifest& manifest);

// Absent members take their documented defaults and unknown ones are ignored; a member of
// the wrong type, or a missing required one ("takes", and a take's members up to "peaks"),
// is an error naming it.
JsonRead read_json(const Json& v, LocalTake& out);
JsonRead read_json(const Json& v, SessionViewState& out);
JsonRead read_json(const Json& v, PendingTakeDownload& out);
JsonRead read_json(const Json& v, ProjectManifest& out);

std::expected<ProjectManifest, std::string> project_manifest_from_json(const Json& value);

// The manifest file as it is saved: each take's overview peaks live in a file of their own,
// named in the take's "peaks_file" member (`peaks_files`, in take order), instead of inline.
// The damage's unreadable takes follow the others unchanged. Throws `Json::exception` on text
// that is not UTF-8.
std::string manifest_file_text(const ProjectManifest& manifest, std::span<const std::string> peaks_files);

// A manifest file read record by record: a take that cannot be read is skipped and kept in
// `damage`, another member that cannot be read takes its default (a lossy read). Takes may hold
// their peaks inline (files written before peaks had files of their own) or name their peaks
// file; `peaks_files` holds that name, in take order. Only a value that is not an object, or
// one without a "takes" sequence, is an error.
struct ManifestFile {
    ProjectManifest manifest;
    std::vector<std::optional<std::string>> peaks_files;
};
std::expected<ManifestFile, std::string> read_manifest_file(const Json& value);
std::expected<SessionViewState, std::string> session_view_state_from_json(const Json& value);

}  // namespace vorlane
