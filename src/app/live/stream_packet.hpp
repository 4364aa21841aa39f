// The live-stream packet: a 4-byte big-endian sequence number, then one Opus packet holding
// one 20 ms frame of 48 kHz stereo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/codec/opus.hpp"

namespace vorlane {

inline constexpr size_t kStreamHeaderBytes = 4;
inline constexpr uint8_t kStreamChannels = 2;
// One 20 ms frame at 48 kHz, both channels.
inline constexpr size_t kStreamFrameSamples = kOpusFrameFrames * kStreamChannels;
inline constexpr int32_t kStreamBitrate = 128000;

inline std::vector<uint8_t> make_stream_packet(uint32_t sequence, std::span<const uint8_t> opus) {
    std::vector<uint8_t> packet{static_cast<uint8_t>(sequence >> 24), static_cast<uint8_t>(sequence >> 16),
                                static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
    packet.insert(packet.end(), opus.begin(), opus.end());
    return packet;
}

}  // namespace vorlane
