// A finished take given its place: its file moved into its track folder and its manifest record, or neither.
#pragma once

#include <cstdint>
#include <expected>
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

// Under the store's manifest lock: moves the file into the project's folder for its track
// under its generated name, tells the engine where it went, records the take (and the
// project's name, tempo and rate where given) and saves. A failed save moves the file back.
// Errors: "load WAV metadata: {}", "create track dir: {}", "move WAV: {}", and the store's.
std::expected<LocalTake, std::string> place_take(Store& store, AudioState& state, const ProjectId& project,
                                                 const TakeToPlace& request);

}  // namespace vorlane
