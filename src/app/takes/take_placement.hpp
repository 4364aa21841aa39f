// A finished take given its place: its file moved into its track folder and its manifest record, or neither.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/audio_state.hpp"
#include "app/store/manifest_format.hpp"
#include "app/store/project_id.hpp"
#include "app/store/store.hpp"

namespace vorlane {

// What the interface knows of a take it asks to keep.
struct TakeToPlace {
    std::string take_id;
    std::string track_id;
    std::string wav_path;  // where the recorder left the file
    uint64_t start_frame = 0;
    uint64_t duration_frames = 0;
    uint32_t sample_rate = 0;
    std::string project_name;
    std::string track_name;
    uint32_t track_number = 0;
    uint32_t bpm = 0;
    uint32_t beats_per_bar = 0;
    // The overview as the interface drew it; without it the file's own is read.
    std::optional<std::vector<float>> peaks;
    std::optional<std::vector<float>> peaks_l;
    std::optional<std::vector<float>> peaks_r;
    uint16_t channels = 0;  // with `peaks` only
};

// Under the project's manifest lock: brings the file into the project's folder for its track
// under its generated name (`bring_into_project`), tells the engine where it went, records the
// take (and the project's name, tempo and rate where given) and saves. The record is saved,
// marked with the file's origin, before the file moves: a crash at any moment leaves either
// the recording where it was, or a record from which a retry of the same request or the next
// load finishes the move. The first file placed fixes the project's folder in the manifest.
// Errors: "load WAV metadata: {}" (also for a file to be placed that is not a WAV),
// "create track dir: {}", "move WAV: {}", and the store's.
// Moves a file of the project's recording folder (a recording) to `to`; copies any other, so
// that a file the user keeps elsewhere stays where it is. Error: "move WAV: {}".
std::expected<void, std::string> bring_into_project(const std::filesystem::path& from, const std::filesystem::path& to,
                                                    const std::filesystem::path& recording_dir);

// For a take whose record is marked with its file's origin: brings the file in when it is
// still there and the take's own file is not. True when the take was marked.
std::expected<bool, std::string> finish_placement(const LocalTake& take, const std::filesystem::path& recording_dir);

std::expected<LocalTake, std::string> place_take(Store& store, AudioState& state, const ProjectId& project,
                                                 const TakeToPlace& request);

}  // namespace vorlane
