#include "audio/live/jitter_buffer.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

std::vector<float> block(float tag) { return std::vector<float>(4, tag); }

TEST(JitterBuffer, HoldsBackUntilTheTargetDepthThenReleasesInOrder) {
    // Few enough pushes that the arrival statistics (from the 9th push on) do not move the target.
    auto jitter = JitterBuffer::with_initial_depth(40, 5);
    EXPECT_FALSE(jitter.pop());
    for (uint32_t s = 0; s < 4; ++s) jitter.push(s, block(static_cast<float>(s)));
    EXPECT_FALSE(jitter.pop());
    jitter.push(4, block(4));
    for (uint32_t s = 0; s < 5; ++s) {
        auto popped = jitter.pop();
        ASSERT_TRUE(popped);
        EXPECT_EQ((*popped)[0], static_cast<float>(s));
    }
    EXPECT_FALSE(jitter.pop());
}

TEST(JitterBuffer, WaitsOutAGapUntilTheOldestHeldBlockIsMoreThanHalfTheDepthAhead) {
    auto jitter = JitterBuffer::with_initial_depth(40, 3);
    for (uint32_t s = 0; s < 3; ++s) jitter.push(s, block(static_cast<float>(s)));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(jitter.pop());
    // 3 is lost. 23 = 3 + 20 is not past the limit yet; 24 is.
    jitter.push(23, block(23));
    EXPECT_FALSE(jitter.pop());
    auto skip = JitterBuffer::with_initial_depth(40, 3);
    for (uint32_t s = 0; s < 3; ++s) skip.push(s, block(static_cast<float>(s)));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(skip.pop());
    skip.push(24, block(24));
    skip.push(25, block(25));
    for (float expected : {24.0f, 25.0f}) {
        auto popped = skip.pop();
        ASSERT_TRUE(popped);
        EXPECT_EQ((*popped)[0], expected);
    }
}

TEST(JitterBuffer, ABlockPushedTwiceKeepsTheLaterOne) {
    auto jitter = JitterBuffer::with_initial_depth(40, 3);
    jitter.push(0, block(1));
    jitter.push(0, block(2));
    jitter.push(1, block(3));
    jitter.push(2, block(4));
    auto popped = jitter.pop();
    ASSERT_TRUE(popped);
    EXPECT_EQ((*popped)[0], 2.0f);
}

TEST(JitterBuffer, DiscardsTheOldestBlockBeyondMaxDepth) {
    auto jitter = JitterBuffer::with_initial_depth(40, 3);
    for (uint32_t s = 0; s < 41; ++s) jitter.push(s, block(static_cast<float>(s)));
    EXPECT_EQ(jitter.size(), 40u);
    auto popped = jitter.pop();  // 0 is gone and 1 lies within the gap limit of it
    EXPECT_FALSE(popped);
}

TEST(JitterBuffer, ALowerSequenceMovesTheNextBack) {
    auto jitter = JitterBuffer::with_initial_depth(40, 3);
    for (uint32_t s = 100; s < 103; ++s) jitter.push(s, block(static_cast<float>(s)));
    jitter.push(0, block(0));
    auto popped = jitter.pop();
    ASSERT_TRUE(popped);
    EXPECT_EQ((*popped)[0], 0.0f);
}

TEST(JitterBuffer, InitialDepthIsClampedToTheAdaptiveRange) {
    EXPECT_EQ(JitterBuffer::with_initial_depth(40, 1).target_depth(), 3u);
    EXPECT_EQ(JitterBuffer::with_initial_depth(40, 99).target_depth(), 20u);
}

}  // namespace
}  // namespace vorlane
