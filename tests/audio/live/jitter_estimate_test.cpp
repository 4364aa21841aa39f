#include "audio/live/jitter_estimate.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

using namespace std::chrono_literals;

constexpr auto kFrame = 20ms;
constexpr size_t kMaxTarget = 32;

// Packet n arrives at n × 20 ms (times 1 + drift) plus `late(n)`.
template <typename Late>
void feed(JitterEstimate& estimate, uint32_t first, uint32_t end, double drift, Late late) {
    for (uint32_t n = first; n < end; ++n) {
        const auto on_time = std::chrono::duration<double>(std::chrono::duration<double>(kFrame).count() * n * (1 + drift));
        estimate.record(n, JitterEstimate::TimePoint(std::chrono::duration_cast<std::chrono::nanoseconds>(on_time) +
                                                     late(n)));
    }
}

TEST(JitterEstimate, AStreamWithoutJitterWantsOnlyThePacketForConcealment) {
    for (double drift : {0.0, 100e-6, -100e-6}) {
        SCOPED_TRACE(drift);
        JitterEstimate estimate(kFrame, kMaxTarget);
        feed(estimate, 0, 3000, drift, [](uint32_t) { return 0ns; });
        EXPECT_EQ(estimate.target(), 1u);
    }
}

TEST(JitterEstimate, TargetCoversTheSpreadOfArrivals) {
    struct Case {
        std::chrono::milliseconds alternate;  // every other packet this late
        size_t target;
    };
    // Every arrival then deviates by the full amount, so the estimate tends to it; the spread
    // covered is three times that, less 1 ms, in 20 ms packets, plus the packet for concealment.
    for (const Case c : {Case{3ms, 2}, Case{10ms, 3}, Case{20ms, 4}, Case{60ms, 10}}) {
        SCOPED_TRACE(c.alternate.count());
        JitterEstimate estimate(kFrame, kMaxTarget);
        feed(estimate, 0, 1000, 0.0, [&](uint32_t n) { return n % 2 ? std::chrono::nanoseconds(c.alternate) : 0ns; });
        EXPECT_NEAR(estimate.jitter_seconds(), std::chrono::duration<double>(c.alternate).count(), 1e-4);
        EXPECT_EQ(estimate.target(), c.target);
    }
}

TEST(JitterEstimate, RisesWithinAFewPacketsAndFallsOnlyAfterASustainedCalm) {
    JitterEstimate estimate(kFrame, kMaxTarget);
    feed(estimate, 0, 100, 0.0, [](uint32_t) { return 0ns; });
    const auto rough = [](uint32_t n) { return n % 2 ? std::chrono::nanoseconds(20ms) : 0ns; };
    feed(estimate, 100, 110, 0.0, rough);
    EXPECT_GT(estimate.target(), 1u);
    feed(estimate, 110, 1000, 0.0, rough);
    const size_t high = estimate.target();

    // One calm second is not enough to come down.
    feed(estimate, 1000, 1050, 0.0, [](uint32_t) { return 0ns; });
    EXPECT_EQ(estimate.target(), high);
    feed(estimate, 1050, 5000, 0.0, [](uint32_t) { return 0ns; });
    EXPECT_EQ(estimate.target(), 1u);
}

TEST(JitterEstimate, NeverWantsMoreThanItsLimit) {
    JitterEstimate estimate(kFrame, 4);
    feed(estimate, 0, 500, 0.0, [](uint32_t n) { return n % 2 ? std::chrono::nanoseconds(200ms) : 0ns; });
    EXPECT_EQ(estimate.target(), 4u);
}

}  // namespace
}  // namespace vorlane
