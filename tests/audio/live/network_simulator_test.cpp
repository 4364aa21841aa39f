/*
 * Checks the simulated link used by the live-audio tests. deliver_all sends 20000 three-byte
 * packets 20 ms apart through a Link built from a LinkConfig, drains it in arrival order, and can
 * copy out its LinkStats. The tests compare what arrives against the configured delay, jitter,
 * loss, bursts, reordering and duplication. They also check that the seed alone decides the
 * outcome, and that ClockDrift converts between sender time and a drifting local clock.
 */
#include "support/network_simulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vorlane::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPackets = 20000;
constexpr SimTime kSpacing = 20ms;

std::vector<Delivery> deliver_all(const LinkConfig& config, LinkStats* stats = nullptr) {
    Link link(config);
    const std::vector<uint8_t> payload{1, 2, 3};
    // Packet s leaves at (s + 1) × 20 ms, so the first send is at 20 ms, not at zero.
    for (uint32_t s = 0; s < kPackets; ++s) link.send(s, payload, kSpacing * (s + 1));
    std::vector<Delivery> out;
    while (link.next_arrival()) out.push_back(link.take_next());
    if (stats) *stats = link.stats();
    return out;
}

TEST(NetworkSimulator, DeliversInArrivalOrderWithinTheConfiguredDelayAndAccountsForEveryPacket) {
    struct Case {
        const char* name;
        LinkConfig config;
    };
    const Case cases[] = {
        {"clean", {.delay = 10ms}},
        {"uniform jitter", {.delay = 10ms, .jitter = 30ms}},
        {"stalls", {.delay = 10ms, .jitter = 100ms, .jitter_shape = JitterShape::stalls}},
        {"random loss", {.delay = 10ms, .loss_rate = 0.05}},
        {"burst loss", {.delay = 10ms, .loss_rate = 0.02, .loss_burst = 4}},
        {"reordering and duplicates", {.delay = 10ms, .reorder_rate = 0.05, .duplicate_rate = 0.05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkStats stats;
        const auto deliveries = deliver_all(c.config, &stats);
        EXPECT_EQ(stats.sent, kPackets);
        // A reordered last packet has nothing to let pass and stays held.
        EXPECT_NEAR(static_cast<double>(deliveries.size()),
                    static_cast<double>(stats.sent - stats.lost + stats.duplicated), 1.0);
        EXPECT_TRUE(std::ranges::is_sorted(deliveries, {}, &Delivery::arrives_at));

        size_t out_of_order = 0, delayed = 0;
        uint32_t highest = 0;
        for (const Delivery& d : deliveries) {
            // This is the time beyond the fixed delay, and it is never negative. On links that
            // neither reorder nor duplicate, any extra above 1 ms counts as jitter and may not
            // exceed the configured jitter.
            const SimTime extra = d.arrives_at - d.sent_at - c.config.delay;
            EXPECT_GE(extra, 0ns);
            if (extra > 1ms && c.config.reorder_rate == 0 && c.config.duplicate_rate == 0) {
                EXPECT_LE(extra, c.config.jitter);
                ++delayed;
            }
            if (d.sequence < highest) ++out_of_order;
            highest = std::max(highest, d.sequence);
        }
        if (c.config.jitter > 0ns) {
            // With jitter on, more than 1% of packets must show extra delay, which is over 200 of
            // the 20000.
            EXPECT_GT(delayed, kPackets / 100);
        } else if (c.config.reorder_rate == 0) {
            // Without jitter or reordering, sequence numbers never go backwards, even on the lossy
            // links.
            EXPECT_EQ(out_of_order, 0u);
        }
        if (c.config.reorder_rate > 0) {
            // Two reordered in a row keep their order between them, so fewer show than were held.
            EXPECT_LE(out_of_order, stats.reordered);
            EXPECT_GT(out_of_order, stats.reordered / 2);
        }
        if (c.config.loss_rate > 0) {
            // Each loss takes loss_burst packets, so the expectation is rate × burst × packets.
            // For the burst case that is 0.02 × 4 × 20000 = 1600, allowed ±320.
            const double expected = c.config.loss_rate * static_cast<double>(c.config.loss_burst * kPackets);
            EXPECT_NEAR(static_cast<double>(stats.lost), expected, expected * 0.2);
        }
    }
}

TEST(NetworkSimulator, LossComesInBurstsOfTheConfiguredLength) {
    const auto deliveries = deliver_all({.loss_rate = 0.02, .loss_burst = 4});
    uint32_t expected = 0;
    for (const Delivery& d : deliveries) {
        // Bursts may run into each other, so a gap is a whole number of bursts.
        EXPECT_EQ((d.sequence - expected) % 4, 0u) << "before " << d.sequence;
        expected = d.sequence + 1;
    }
}

TEST(NetworkSimulator, IsTheSameForTheSameSeedOnly) {
    const LinkConfig config{.delay = 5ms, .jitter = 25ms, .loss_rate = 0.03, .reorder_rate = 0.02, .seed = 42};
    const auto arrivals = [](const std::vector<Delivery>& deliveries) {
        std::vector<std::pair<uint32_t, SimTime>> out;
        for (const Delivery& d : deliveries) out.emplace_back(d.sequence, d.arrives_at);
        return out;
    };
    LinkConfig other = config;
    other.seed = 43;
    EXPECT_EQ(arrivals(deliver_all(config)), arrivals(deliver_all(config)));
    // Seed 43 must change at least one sequence number or arrival time.
    EXPECT_NE(arrivals(deliver_all(config)), arrivals(deliver_all(other)));
}

TEST(NetworkSimulator, ADriftingClockGainsOrLosesItsPartsPerMillion) {
    for (double ppm : {100.0, -100.0, 0.0}) {
        SCOPED_TRACE(ppm);
        const ClockDrift clock{ppm};
        const SimTime hour = 3600s;
        // 100 ppm of an hour is 0.36 s. So local(hour) runs 0.36 s ahead at +100, 0.36 s behind at
        // −100, and equal at 0. sender_time must undo local to within one tick.
        EXPECT_EQ(clock.local(hour) - hour, std::chrono::duration_cast<SimTime>(std::chrono::duration<double>(0.36 * ppm / 100)));
        EXPECT_NEAR(static_cast<double>(clock.sender_time(clock.local(hour)).count()), static_cast<double>(hour.count()), 1.0);
    }
}

}  // namespace
}  // namespace vorlane::test
