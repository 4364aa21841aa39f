#include "audio/live/jitter_buffer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using Filed = JitterBuffer::Filed;

constexpr size_t kMaxDepth = 40;
constexpr size_t kBlockSamples = 4;

// A buffer on a virtual clock: every push arrives `spacing` after the one before.
class Harness {
public:
    explicit Harness(size_t initial_depth, std::chrono::nanoseconds spacing = 20ms)
        : buffer_(JitterBuffer::with_initial_depth(kMaxDepth, initial_depth, kBlockSamples)), spacing_(spacing) {}

    Filed push(uint32_t sequence, float tag) { return push_after(spacing_, sequence, tag); }
    Filed push_after(std::chrono::nanoseconds gap, uint32_t sequence, float tag) {
        now_ += gap;
        const std::array<float, kBlockSamples> block{tag, tag, tag, tag};
        auto filed = buffer_.push(sequence, block, now_);
        EXPECT_TRUE(filed.has_value());
        return filed.value_or(Filed::dropped_late);
    }
    void push_run(uint32_t first, uint32_t end) {
        for (uint32_t s = first; s < end; ++s) push(s, static_cast<float>(s));
    }
    // The tag of the block popped, or nothing.
    std::optional<float> pop() {
        auto block = buffer_.pop();
        if (!block) return std::nullopt;
        return block->front();
    }
    JitterBuffer& buffer() { return buffer_; }

private:
    JitterBuffer buffer_;
    std::chrono::nanoseconds spacing_;
    JitterBuffer::TimePoint now_{};
};

TEST(JitterBuffer, PrimesOnceTheTargetDepthIsHeldThenReleasesInOrder) {
    struct Case {
        const char* name;
        size_t initial_depth;
        uint32_t pushes;
        bool releases;
    };
    // Steady arrivals leave the target at its initial value until the 9th push brings the
    // eighth interval, whose statistics (no spread) lower it to the minimum, 3.
    const Case cases[] = {
        {"one short of the initial depth", 5, 4, false},
        {"at the initial depth", 5, 5, true},
        {"initial depth 1 is clamped to 3, two held", 1, 2, false},
        {"initial depth 1 is clamped to 3, three held", 1, 3, true},
        {"eight held against the initial 13", 13, 8, false},
        {"the ninth push lowers the target", 13, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.initial_depth);
        EXPECT_FALSE(h.pop());
        h.push_run(0, c.pushes);
        if (!c.releases) {
            EXPECT_FALSE(h.pop());
            continue;
        }
        for (uint32_t s = 0; s < c.pushes; ++s) EXPECT_EQ(h.pop(), static_cast<float>(s));
        EXPECT_FALSE(h.pop());
        // Priming happens once: a block arriving into the drained buffer plays at once.
        h.push(c.pushes, 99.0f);
        EXPECT_EQ(h.pop(), 99.0f);
    }
}

TEST(JitterBuffer, ADuplicateReplacesAHeldBlockAndIsDroppedOncePlayed) {
    Harness h(3);
    EXPECT_EQ(h.push(0, 1.0f), Filed::stored);
    EXPECT_EQ(h.push(0, 2.0f), Filed::replaced);
    h.push_run(1, 3);
    EXPECT_EQ(h.buffer().size(), 3u);
    EXPECT_EQ(h.pop(), 2.0f);
    EXPECT_EQ(h.push(0, 3.0f), Filed::dropped_late);
    EXPECT_EQ(h.pop(), 1.0f);
}

TEST(JitterBuffer, WaitsOutALossUntilTheOldestHeldBlockIsMoreThanHalfTheDepthPastIt) {
    struct Case {
        uint32_t first_after_gap;
        bool gives_up;
    };
    // Blocks 0..2 play, then 3 is lost: half of max_depth 40 is 20, so 23 is not past it, 24 is.
    for (const Case c : {Case{23, false}, Case{24, true}}) {
        SCOPED_TRACE(c.first_after_gap);
        Harness h(3);
        h.push_run(0, 3);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.pop());
        EXPECT_FALSE(h.pop());
        h.push(c.first_after_gap, 50.0f);
        h.push(c.first_after_gap + 1, 51.0f);
        if (!c.gives_up) {
            EXPECT_FALSE(h.pop());
            // The lost block turning up after all still plays first.
            h.push(3, 3.0f);
            EXPECT_EQ(h.pop(), 3.0f);
            continue;
        }
        EXPECT_EQ(h.pop(), 50.0f);
        EXPECT_EQ(h.pop(), 51.0f);
    }
}

TEST(JitterBuffer, OverflowEvictsTheOldestAndPlaysOnFromTheOldestStillHeld) {
    // Unprimed: 41 blocks, the first evicted while it is the one due.
    Harness filling(13);
    filling.push_run(0, kMaxDepth + 1);
    EXPECT_EQ(filling.buffer().size(), kMaxDepth);
    EXPECT_EQ(filling.pop(), 1.0f);

    // Primed and waiting on lost block 1 when the overflow evicts block 2.
    Harness waiting(3);
    waiting.push_run(0, 1);
    waiting.push_run(2, 4);
    EXPECT_EQ(waiting.pop(), 0.0f);
    EXPECT_FALSE(waiting.pop());
    waiting.push_run(4, 2 + kMaxDepth + 1);
    EXPECT_EQ(waiting.buffer().size(), kMaxDepth);
    EXPECT_EQ(waiting.pop(), 3.0f);
    EXPECT_EQ(waiting.pop(), 4.0f);

}

TEST(JitterBuffer, ALatePacketIsDroppedOncePrimedButSequenceZeroAfterALongRunRestarts) {
    struct Case {
        const char* name;
        uint32_t played;  // blocks 0..played-1 have played
        uint32_t late;
        Filed filed;
    };
    const Case cases[] = {
        {"a straggler", 10, 7, Filed::dropped_late},
        {"zero soon after the start is a straggler", kMaxDepth, 0, Filed::dropped_late},
        {"zero after more than max_depth is a new sender", kMaxDepth + 1, 0, Filed::restarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(3);
        h.push_run(0, 3);
        for (uint32_t s = 0; s < c.played; ++s) {
            ASSERT_EQ(h.pop(), static_cast<float>(s));
            h.push(s + 3, static_cast<float>(s + 3));
        }
        EXPECT_EQ(h.push(c.late, -1.0f), c.filed);
        if (c.filed == Filed::dropped_late) {
            EXPECT_EQ(h.pop(), static_cast<float>(c.played));
            continue;
        }
        // The old sender's blocks are gone and the new stream primes afresh.
        EXPECT_EQ(h.buffer().size(), 1u);
        EXPECT_FALSE(h.pop());
        h.push(1, -2.0f);
        h.push(2, -3.0f);
        for (float tag : {-1.0f, -2.0f, -3.0f}) EXPECT_EQ(h.pop(), tag);
    }
}

TEST(JitterBuffer, BeforePrimingALowerSequenceBecomesTheFirstToPlay) {
    Harness h(3);
    h.push_run(100, 102);
    h.push(99, 99.0f);
    EXPECT_EQ(h.pop(), 99.0f);
    EXPECT_EQ(h.pop(), 100.0f);
}

TEST(JitterBuffer, TargetDepthFollowsTheSpreadOfArrivalIntervals) {
    // Each pattern is `bunched` arrivals together, then one after (bunched + 1) × 20 ms: the
    // mean interval μ is 20 ms and σ = 20 ms × √bunched, so the target, ceil((2σ + μ) / μ)
    // clamped to 3..20, is ceil(2√bunched + 1).
    struct Case {
        size_t bunched;
        size_t target;
    };
    for (const Case c : {Case{0, 3}, Case{3, 5}, Case{7, 7}, Case{19, 10}, Case{99, 20}}) {
        SCOPED_TRACE(c.bunched);
        Harness h(13);
        uint32_t sequence = 0;
        h.push(sequence++, 0.0f);
        while (sequence < 200) {
            for (size_t i = 0; i < c.bunched; ++i) h.push_after(0ms, sequence++, 0.0f);
            h.push_after(20ms * (c.bunched + 1), sequence++, 0.0f);
        }
        EXPECT_EQ(h.buffer().target_depth(), c.target);
    }
}

TEST(JitterBuffer, TargetDepthKeepsItsInitialValueUntilEightIntervalsAndForgetsBeyond500) {
    Harness h(13, 0ms);
    h.push_run(0, 8);
    EXPECT_EQ(h.buffer().target_depth(), 13u);
    // 60 arrivals alternating 0 and 200 ms: μ = 100 ms, and after the 8 bunched ones σ ≈ 95 ms → 3.
    uint32_t sequence = 8;
    for (int i = 0; i < 30; ++i) {
        h.push_after(200ms, sequence++, 0.0f);
        h.push_after(0ms, sequence++, 0.0f);
    }
    const size_t jittery = h.buffer().target_depth();
    EXPECT_GT(jittery, 3u);
    // 500 steady intervals push every jittery one out of the window.
    for (int i = 0; i < 500; ++i) h.push_after(20ms, sequence++, 0.0f);
    EXPECT_EQ(h.buffer().target_depth(), 3u);
}

TEST(JitterBuffer, RefusesABlockLargerThanItsSlots) {
    auto buffer = JitterBuffer::with_initial_depth(kMaxDepth, 3, kBlockSamples);
    const std::array<float, kBlockSamples + 1> block{};
    EXPECT_EQ(buffer.push(0, block, {}), std::unexpected(JitterBuffer::PushError::block_too_large));
    EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
}  // namespace vorlane
