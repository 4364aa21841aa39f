// The live receive path runs in the output callback, so it must never touch the heap: this
// binary counts every allocation and release made on a thread that has switched counting on.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "audio/live/jitter_buffer.hpp"
#include "audio/live/live_receiver.hpp"
#include "support/heap_counter.hpp"
#include "support/network_simulator_session.hpp"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

TEST(LiveRealTime, TheCounterSeesHeapCalls) { EXPECT_EQ(heap_calls_during([] { delete new int(1); }), 2u); }

TEST(LiveRealTime, JitterBufferPushAndPopNeverTouchTheHeap) {
    auto buffer = JitterBuffer::with_initial_depth(40, 3, 1920);
    const std::vector<float> block(1920, 0.25f);
    JitterBuffer::TimePoint now{};
    // Filling, steady play, a gap given up, overflow, late packets and a restart.
    EXPECT_EQ(heap_calls_during([&] {
                  for (uint32_t s = 0; s < 2000; ++s) {
                      now += (s % 7 == 0) ? 45ms : 15ms;
                      if (s % 50 != 10) (void)buffer.push(s, block, now);
                      if (s % 3 == 0) (void)buffer.push(s / 2, block, now);
                      if (s < 1000 || s % 2 == 0) (void)buffer.pop();
                  }
                  (void)buffer.push(0, block, now);
                  for (int i = 0; i < 5; ++i) (void)buffer.pop();
              }),
              0u);
}

TEST(LiveRealTime, LiveReceiverPushAndPullNeverTouchTheHeap) {
    auto created = LiveReceiver::create();
    ASSERT_TRUE(created);
    LiveReceiver& receiver = **created;
    test::SimSender sender({.expected_loss_percent = 5});
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i < 100; ++i) packets.push_back(sender.encode(test::test_frame(test::TestSignal::sine, i)));
    std::array<float, 256 * 2> out{};
    test::SimTime now{0};

    // Loss (concealed from the next packet or by extrapolation), bunching, an outage with
    // underruns, late packets and a sender restart.
    EXPECT_EQ(heap_calls_during([&] {
                  for (uint32_t s = 0; s < 3000; ++s) {
                      const bool lost = s % 17 == 5 || (s % 300 >= 200 && s % 300 < 215);
                      if (!lost && s % 4 != 3) (void)receiver.push(s, packets[s % 100], test::virtual_time_point(now));
                      if (s % 4 == 0 && s > 0) (void)receiver.push(s - 1, packets[s % 100], test::virtual_time_point(now));
                      if (s == 2500) (void)receiver.push(0, packets[0], test::virtual_time_point(now));
                      for (int i = 0; i < 4; ++i) {
                          now += 5ms;
                          receiver.pull(out.data(), 240);
                      }
                  }
              }),
              0u);
    EXPECT_GT(receiver.counters().concealed_frames, 0u);
    EXPECT_GT(receiver.counters().underruns, 0u);
}

}  // namespace
}  // namespace vorlane
