// Hands Opus packets from the network thread to the output callback without locks: one
// producer, one consumer, fixed slots reserved up front, so neither side allocates or waits.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/codec/opus.hpp"

namespace vorlane {

struct QueuedPacket {
    uint32_t sequence = 0;
    std::chrono::steady_clock::time_point arrival;
    size_t length = 0;
    std::array<uint8_t, kMaxOpusPacketBytes> bytes{};

    std::span<const uint8_t> data() const { return std::span(bytes).first(length); }
};

template <size_t Capacity>
class PacketQueue {
    static_assert((Capacity & (Capacity - 1)) == 0, "a power of two, so indices wrap cleanly");

public:
    // Producer side. False when the queue is full (the consumer has fallen behind); the
    // packet must fit kMaxOpusPacketBytes.
    bool try_push(uint32_t sequence, std::span<const uint8_t> packet, std::chrono::steady_clock::time_point arrival) {
        const size_t write = write_.load(std::memory_order_relaxed);
        if (write - read_.load(std::memory_order_acquire) == Capacity) return false;
        QueuedPacket& slot = slots_[write % Capacity];
        slot.sequence = sequence;
        slot.arrival = arrival;
        slot.length = packet.size();
        std::ranges::copy(packet, slot.bytes.begin());
        write_.store(write + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: hands every queued packet, oldest first, to `take`.
    template <typename Take>
    void drain(Take&& take) {
        size_t read = read_.load(std::memory_order_relaxed);
        const size_t write = write_.load(std::memory_order_acquire);
        for (; read != write; ++read) {
            take(static_cast<const QueuedPacket&>(slots_[read % Capacity]));
            read_.store(read + 1, std::memory_order_release);
        }
    }

private:
    std::array<QueuedPacket, Capacity> slots_{};
    alignas(64) std::atomic<size_t> write_{0};
    alignas(64) std::atomic<size_t> read_{0};
};

}  // namespace vorlane
