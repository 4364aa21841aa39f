// A take recorded over a loop, cut into one take per loop pass.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.hpp"

namespace vorlane {

struct LoopPass {
    Uuid take_id;
    std::string wav_path;
    uint64_t duration_frames = 0;
    uint64_t start_frame = 0;
};

// Nothing unless the loop was on and is shorter than the take. Otherwise the first pass
// spans the loop plus the frames before the loop start, every later pass one loop; each
// pass of at least a tenth of the loop becomes a 32-bit float WAV beside the take (shorter
// tails are dropped), and once at least one was written the combined take is deleted.
// The take is read a piece at a time, so memory stays bounded whatever its length.
std::expected<std::vector<LoopPass>, std::string> split_loop_recording(const RecordingResult& take);

}  // namespace vorlane
