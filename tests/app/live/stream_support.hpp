// Shared by the live-stream suites: the packets a sender emitted, read back from its events.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/live/stream_packet.hpp"
#include "app/live/stream_sender.hpp"
#include "support/recording_sink.hpp"

namespace vorlane::test {

struct SentPacket {
    uint32_t sequence;
    std::vector<uint8_t> opus;
};

// Every "stream-audio-out" payload, split into its sequence number and its Opus bytes.
inline std::vector<SentPacket> sent_packets(const RecordingSink& sink) {
    std::vector<SentPacket> packets;
    for (const auto& event : sink.events()) {
        if (event.name != kStreamAudioOutEvent) continue;
        // A JSON array of numbers, one per byte; anything else counts as a misnumbered packet.
        if (!event.payload.is_array()) {
            packets.push_back({UINT32_MAX, {}});
            continue;
        }
        auto bytes = event.payload.get<std::vector<uint8_t>>();
        if (bytes.size() < kStreamHeaderBytes) {
            packets.push_back({UINT32_MAX, {}});
            continue;
        }
        uint32_t sequence = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
        packets.push_back({sequence, std::vector<uint8_t>(bytes.begin() + kStreamHeaderBytes, bytes.end())});
    }
    return packets;
}

// Whether the packets are numbered 0, 1, 2, … in the order they were emitted.
inline bool numbered_from_zero(std::span<const SentPacket> packets) {
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].sequence != i) return false;
    }
    return true;
}

}  // namespace vorlane::test
