// Where a take lands on the timeline, as a pure function of the recording's figures.
#include "audio/engine/take_alignment.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(TakeAlignment, SnapsToTheNearestBeatAndKeepsEveryFrameWhereItWasHeard) {
    struct Case {
        uint64_t rec_start, compensation, captured;
        TakeAlignment expected;
    };
    // 24000 frames per beat (120 BPM at 48 kHz).
    const Case cases[] = {
        // The start after its beat: silence fills the head up to the first frame heard.
        {30000, 512, 100000, {.beat = 1, .start_frame = 24000, .beat_adjust = 6000, .head_pad = 5488, .duration = 105488}},
        // Halves round away from zero: the next beat, and the frames before it are trimmed.
        {36000, 512, 100000, {.beat = 2, .start_frame = 48000, .beat_adjust = -12000, .head_trim = 12512, .duration = 87488}},
        {35999, 512, 100000, {.beat = 1, .start_frame = 24000, .beat_adjust = 11999, .head_pad = 11487, .duration = 111487}},
        {0, 512, 100000, {.beat = 0, .start_frame = 0, .beat_adjust = 0, .head_trim = 512, .duration = 99488}},
        // A trim beyond the capture leaves an empty take; an empty capture is never padded.
        {36000, 512, 5000, {.beat = 2, .start_frame = 48000, .beat_adjust = -12000, .head_trim = 5000, .duration = 0}},
        {30000, 0, 0, {.beat = 1, .start_frame = 24000, .beat_adjust = 6000, .duration = 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rec_start);
        EXPECT_EQ(align_take(c.rec_start, 24000, c.compensation, c.captured), c.expected);
    }
}

TEST(TakeAlignment, FramesPerBeatFollowTheTempo) {
    EXPECT_EQ(frames_per_beat(48000, 120), 24000u);
    EXPECT_EQ(frames_per_beat(44100, 7), 378000u);
    EXPECT_EQ(frames_per_beat(48000, 0), 48000u) << "no tempo: one beat a second";
    EXPECT_EQ(align_take(71999, frames_per_beat(48000, 0), 0, 10).start_frame, 48000u);
    EXPECT_EQ(align_take(72000, frames_per_beat(48000, 0), 0, 10).start_frame, 96000u);
}

}  // namespace
}  // namespace vorlane
