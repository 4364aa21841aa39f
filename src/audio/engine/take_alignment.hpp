// Where a finished take sits on the timeline: its start snapped to the nearest beat, and
// every captured frame kept at the timeline frame where it was heard.
#pragma once

#include <cstdint>

namespace vorlane {

struct TakeAlignment {
    uint64_t beat = 0;         // P: the snapped beat, counted from 0
    uint64_t start_frame = 0;  // beat × frames per beat: the take's first timeline frame
    int64_t beat_adjust = 0;   // rec_start − start_frame; negative when the start was just before the beat
    uint64_t head_trim = 0;    // captured frames dropped from the head
    uint64_t head_pad = 0;     // frames of silence put before the first captured frame
    uint64_t duration = 0;     // frames in the take

    bool operator==(const TakeAlignment&) const = default;
};

// Frames per beat at `bpm` (the sample rate when there is no tempo).
uint64_t frames_per_beat(uint32_t sample_rate, uint32_t bpm);

// Captured frame i reached the input `compensation` frames after it was heard, at timeline
// frame rec_start + i − compensation; the take starts at the beat nearest `rec_start`
// (halves away from zero), so the head is trimmed when that frame lies after the beat and
// padded with silence when it lies before. A take with nothing captured stays empty.
TakeAlignment align_take(uint64_t rec_start, uint64_t frames_per_beat, uint64_t compensation,
                         uint64_t captured_frames);

}  // namespace vorlane
