// One 20 ms Opus frame at a time, over libopus: shared by the live stream and the Ogg Opus files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "audio/codec/audio_error.hpp"

// libopus's own state types, kept out of this header.
struct OpusEncoder;
struct OpusDecoder;

namespace vorlane {

// Opus always runs at this rate here; other rates are converted before encoding.
inline constexpr uint32_t kOpusSampleRate = 48000;
// Samples per channel of one 20 ms frame at kOpusSampleRate.
inline constexpr size_t kOpusFrameFrames = 960;
// The output buffer handed to the encoder, so no encoded frame is longer.
inline constexpr size_t kMaxOpusPacketBytes = 4000;

class OpusEncoder {
public:
    // Full-band music coding (application "audio") at `bitrate` bits per second; every other
    // encoder setting stays at libopus's default. `channels` is 1 or 2.
    static std::expected<OpusEncoder, AudioError> create(uint32_t sample_rate, uint8_t channels, int32_t bitrate);
    // Speech coding (application "voip") with in-band forward error correction, tuned for a
    // link that loses `expected_loss_percent` of its packets.
    static std::expected<OpusEncoder, AudioError> create_voice(uint32_t sample_rate, uint8_t channels, int32_t bitrate,
                                                               int expected_loss_percent);

    // Encodes exactly one frame of interleaved samples into `packet`; returns the bytes written.
    std::expected<size_t, AudioError> encode_frame(std::span<const float> samples, std::span<uint8_t> packet);

    size_t frame_size() const { return frame_size_; }  // samples per channel
    uint8_t channels() const { return channels_; }
    // The encoder's delay in samples per channel: decoded audio starts this late.
    uint32_t lookahead() const { return lookahead_; }

private:
    struct Destroy {
        void operator()(::OpusEncoder* encoder) const;
    };
    static std::expected<OpusEncoder, AudioError> make(uint32_t sample_rate, uint8_t channels, int32_t bitrate,
                                                       int application, int expected_loss_percent);
    OpusEncoder(std::unique_ptr<::OpusEncoder, Destroy> encoder, size_t frame_size, uint8_t channels,
                uint32_t lookahead)
        : encoder_(std::move(encoder)), frame_size_(frame_size), channels_(channels), lookahead_(lookahead) {}

    std::unique_ptr<::OpusEncoder, Destroy> encoder_;
    size_t frame_size_;
    uint8_t channels_;
    uint32_t lookahead_;
};

class OpusDecoder {
public:
    static std::expected<OpusDecoder, AudioError> create(uint32_t sample_rate, uint8_t channels);

    // Decodes one packet into `samples` (whose length ÷ channels is the most frames the packet may
    // hold); returns the interleaved samples written. Lost packets are not concealed: a packet
    // must always be given.
    std::expected<size_t, AudioError> decode_frame(std::span<const uint8_t> packet, std::span<float> samples);

    size_t frame_size() const { return frame_size_; }
    uint8_t channels() const { return channels_; }

private:
    struct Destroy {
        void operator()(::OpusDecoder* decoder) const;
    };
    OpusDecoder(std::unique_ptr<::OpusDecoder, Destroy> decoder, size_t frame_size, uint8_t channels)
        : decoder_(std::move(decoder)), frame_size_(frame_size), channels_(channels) {}

    std::unique_ptr<::OpusDecoder, Destroy> decoder_;
    size_t frame_size_;
    uint8_t channels_;
};

}  // namespace vorlane
