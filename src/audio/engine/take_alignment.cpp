#include "audio/engine/take_alignment.hpp"

#include <algorithm>

namespace vorlane {

uint64_t frames_per_beat(uint32_t sample_rate, uint32_t bpm) {
    if (bpm == 0) return sample_rate;
    return uint64_t{sample_rate} * 60 / bpm;
}

TakeAlignment align_take(uint64_t rec_start, uint64_t spb, uint64_t compensation, uint64_t captured_frames) {
    TakeAlignment a;
    if (spb != 0) {
        // Nearest beat, a half rounding up (away from zero: positions are never negative).
        a.beat = rec_start / spb + (rec_start % spb >= spb - spb / 2 ? 1 : 0);
    }
    a.start_frame = a.beat * spb;
    a.beat_adjust = static_cast<int64_t>(rec_start) - static_cast<int64_t>(a.start_frame);
    // Frame 0 of the take is captured frame (start_frame − rec_start + compensation).
    uint64_t lead = a.start_frame + compensation;
    if (lead >= rec_start) {
        a.head_trim = std::min(lead - rec_start, captured_frames);
        a.duration = captured_frames - a.head_trim;
    } else if (captured_frames > 0) {
        a.head_pad = rec_start - lead;
        a.duration = a.head_pad + captured_frames;
    }
    return a;
}

}  // namespace vorlane
