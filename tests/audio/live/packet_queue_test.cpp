/*
 * Tests PacketQueue, a fixed-capacity hand-over queue. try_push copies in a sequence number, its
 * bytes and a time point, and returns false when the queue is full. drain passes each queued
 * packet to a callback in push order. The second test pushes from one thread while the main thread
 * drains.
 */
#include "audio/live/packet_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vorlane {
namespace {

// Packet n is n % 200 + 1 bytes, each the low byte of n + i.
std::vector<uint8_t> packet(uint32_t n) {
    std::vector<uint8_t> bytes(n % 200 + 1);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(n + i);
    return bytes;
}

TEST(PacketQueue, HandsOverInOrderAndRefusesWhenFull) {
    PacketQueue<4> queue;
    for (uint32_t n = 0; n < 4; ++n) EXPECT_TRUE(queue.try_push(n, packet(n), {}));
    // Capacity 4 is reached, so the fifth push is refused and nothing is queued.
    EXPECT_FALSE(queue.try_push(4, packet(4), {}));
    std::vector<uint32_t> taken;
    queue.drain([&](const QueuedPacket& p) {
        taken.push_back(p.sequence);
        EXPECT_EQ(std::vector<uint8_t>(p.data().begin(), p.data().end()), packet(p.sequence));
    });
    EXPECT_EQ(taken, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(queue.try_push(4, packet(4), {}));
}

TEST(PacketQueue, EveryPacketCrossesBetweenTwoThreadsIntact) {
    constexpr uint32_t kPackets = 200000;
    PacketQueue<8> queue;
    std::thread producer([&] {
        // n advances only on a successful push, so a refused packet is retried after yielding.
        for (uint32_t n = 0; n < kPackets;) {
            if (queue.try_push(n, packet(n), {})) {
                ++n;
            } else {
                std::this_thread::yield();
            }
        }
    });
    uint32_t expected = 0;
    size_t damaged = 0;
    while (expected < kPackets) {
        queue.drain([&](const QueuedPacket& p) {
            if (p.sequence != expected || std::vector<uint8_t>(p.data().begin(), p.data().end()) != packet(p.sequence)) {
                ++damaged;
            }
            ++expected;
        });
    }
    producer.join();
    EXPECT_EQ(damaged, 0u);
}

}  // namespace
}  // namespace vorlane
