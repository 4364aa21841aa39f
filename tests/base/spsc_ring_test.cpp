/*
 * Checks SpscRing, a ring of floats with one producer and one consumer. The tests cover capacity
 * rounding, the two-part regions handed out when free or filled space wraps past the end, push
 * stopping when full, discard_all, and sample order across two threads. make_spsc_ring splits a
 * ring into a producer end and a consumer end, which the threaded test moves onto separate
 * threads.
 */
#include "base/spsc_ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace vorlane {
namespace {

TEST(SpscRing, RoundsCapacityUpToAPowerOfTwo) {
    // 192000 is not a power of two, so it rounds up to 2^18 = 262144; 4096 already is one and
    // stays as it is.
    EXPECT_EQ(SpscRing(192000).capacity(), 262144u);
    EXPECT_EQ(SpscRing(4096).capacity(), 4096u);
}

TEST(SpscRing, HandsOutWrappedRegionsInTwoPartsAndKeepsOrder) {
    SpscRing ring(8);
    std::vector<float> six{1, 2, 3, 4, 5, 6};
    ASSERT_EQ(ring.push(six), 6u);
    std::vector<float> out(4);
    // After six in and four out, the read position is 4 and the write position is 6, so 2 samples
    // are held and 6 slots are free.
    ASSERT_EQ(ring.pop(out), 4u);
    // Write position is 6: the free region runs 6..7 and then 0..3.
    RingVector free = ring.write_vector();
    EXPECT_EQ(free.first.size(), 2u);
    EXPECT_EQ(free.second.size(), 4u);
    std::vector<float> five{7, 8, 9, 10, 11};
    // Five fit in the six free slots: 7 and 8 fill slots 6 and 7, then 9, 10 and 11 wrap round to
    // fill slots 0 to 2.
    EXPECT_EQ(ring.push(five), 5u);
    RingVector filled = ring.read_vector();
    EXPECT_EQ(filled.first.size(), 4u);   // 5, 6, 7, 8
    EXPECT_EQ(filled.second.size(), 3u);  // 9, 10, 11
    std::vector<float> rest(10, 0.0f);
    // pop takes only the 7 samples held, even though rest has room for 10.
    ASSERT_EQ(ring.pop(rest), 7u);
    EXPECT_EQ(std::vector<float>(rest.begin(), rest.begin() + 7), (std::vector<float>{5, 6, 7, 8, 9, 10, 11}));
}

TEST(SpscRing, PushStopsWhenFullAndDiscardEmptiesIt) {
    SpscRing ring(4);
    std::vector<float> many(10, 1.0f);
    // Capacity 4 is already a power of two, so only 4 of the 10 go in; push returns the count it
    // took, not an error.
    EXPECT_EQ(ring.push(many), 4u);
    EXPECT_EQ(ring.write_available(), 0u);
    ring.discard_all();
    EXPECT_EQ(ring.read_available(), 0u);
    EXPECT_EQ(ring.write_available(), 4u);
}

TEST(SpscRing, ProducerAndConsumerThreadsSeeEverySampleOnceInOrder) {
    auto [producer, consumer] = make_spsc_ring(1024);
    // Passing 2^20 samples through a ring of 1024 forces many wraps, and many pushes take fewer
    // samples than offered.
    constexpr size_t kTotal = 1 << 20;
    std::thread writer([p = std::move(producer)] {
        std::vector<float> chunk(333);
        size_t next = 0;
        while (next < kTotal) {
            size_t n = std::min(chunk.size(), kTotal - next);
            // Values count modulo 65536 so each one stays exact as a float, which holds integers
            // exactly only up to 2^24.
            for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<float>((next + i) % 65536);
            size_t pushed = p->push(std::span<const float>(chunk.data(), n));
            // Only the pushed count advances; the rest is rebuilt and offered again on the next
            // loop, so a full ring just makes the writer spin.
            next += pushed;
        }
    });
    std::vector<float> chunk(257);
    size_t expected = 0;
    size_t mismatches = 0;
    while (expected < kTotal) {
        size_t n = consumer->pop(chunk);
        for (size_t i = 0; i < n; ++i) mismatches += chunk[i] != static_cast<float>((expected + i) % 65536);
        expected += n;
    }
    writer.join();
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace vorlane
