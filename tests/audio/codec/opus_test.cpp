/*
 * Exercises the Opus encoder and decoder wrappers through their results: creation rejects channel
 * counts, sample rates and bitrates Opus cannot use, and each reports a fixed message. Frames last
 * 20 ms at every supported rate, and encode_frame accepts only exactly one frame of interleaved
 * samples. Encoding a stereo sine frame by frame and decoding each packet returns the signal
 * delayed by the encoder's lookahead. Decode failures are reported per packet and leave the
 * decoder usable.
 */
#include "audio/codec/opus.hpp"

#include <gtest/gtest.h>

#include "support/test_signals.hpp"

namespace vorlane {
namespace {

// Each case fails in both encoder and decoder creation with the same text, so both constructors
// share one format check.
TEST(OpusCodec, RefusesFormatsOpusCannotCode) {
    const struct {
        uint32_t rate;
        uint8_t channels;
        std::string text;
    } cases[] = {
        {44100, 3, "unsupported channel count: 3"},  // the channels are checked first
        {48000, 0, "unsupported channel count: 0"},
        {44100, 2, "unsupported sample rate for Opus: 44100"},
        {96000, 1, "unsupported sample rate for Opus: 96000"},
    };
    for (const auto& c : cases) {
        auto encoder = OpusEncoder::create(c.rate, c.channels, 128000);
        ASSERT_FALSE(encoder);
        EXPECT_EQ(encoder.error().to_string(), c.text);
        EXPECT_EQ(encoder.error().kind(), AudioError::Kind::Other);
        auto decoder = OpusDecoder::create(c.rate, c.channels);
        ASSERT_FALSE(decoder);
        EXPECT_EQ(decoder.error().to_string(), c.text);
    }
    // A valid format with bitrate 0 passes the format checks and only fails when the bitrate is
    // applied.
    auto encoder = OpusEncoder::create(48000, 2, 0);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().to_string(), "failed to set bitrate: invalid argument");
}

TEST(OpusCodec, FramesAreTwentyMilliseconds) {
    for (uint32_t rate : {8000u, 12000u, 16000u, 24000u, 48000u}) {
        auto encoder = OpusEncoder::create(rate, 2, 64000);
        ASSERT_TRUE(encoder);
        // 20 ms is rate / 50, so 160 samples per channel at 8 kHz and 960 at 48 kHz.
        EXPECT_EQ(encoder->frame_size(), rate / 50);
        auto decoder = OpusDecoder::create(rate, 1);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->frame_size(), rate / 50);
    }
}

TEST(OpusCodec, EncodesExactlyOneFrame) {
    auto mono = OpusEncoder::create(48000, 1, 128000);
    ASSERT_TRUE(mono);
    std::vector<uint8_t> packet(kMaxOpusPacketBytes);
    // The required count is frame_size times channels: 960 for mono, so 959 is refused.
    auto encoded = mono->encode_frame(std::vector<float>(959), packet);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().to_string(), "expected 960 samples, got 959");

    auto stereo = OpusEncoder::create(48000, 2, 128000);
    ASSERT_TRUE(stereo);
    // Stereo needs 960 × 2 = 1920 interleaved samples, so one channel's worth is refused.
    encoded = stereo->encode_frame(std::vector<float>(960), packet);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().to_string(), "expected 1920 samples, got 960");
}

// A stereo sine through encoder and decoder comes back at its level, late by the encoder's
// lookahead and otherwise close to the original.
TEST(OpusCodec, RoundTripKeepsTheSignal) {
    auto encoder = OpusEncoder::create(48000, 2, 128000);
    auto decoder = OpusDecoder::create(48000, 2);
    ASSERT_TRUE(encoder && decoder);
    // 312 samples at 48 kHz is 6.5 ms of delay.
    EXPECT_EQ(encoder->lookahead(), 312u);
    constexpr size_t kFrames = 50;
    // 50 frames of 960 stereo frames is one second, 96000 interleaved samples, sliced 1920 at a
    // time below.
    const auto input = test::sine(kFrames * 960, 2, 1000.0, 48000, 0.5);
    std::vector<float> output;
    std::vector<uint8_t> packet(kMaxOpusPacketBytes);
    std::vector<float> frame(1920);
    for (size_t i = 0; i < kFrames; ++i) {
        auto bytes = encoder->encode_frame(std::span(input).subspan(i * 1920, 1920), packet);
        ASSERT_TRUE(bytes) << bytes.error().to_string();
        ASSERT_GT(*bytes, 0u);
        ASSERT_LE(*bytes, kMaxOpusPacketBytes);
        auto samples = decoder->decode_frame(std::span(packet).first(*bytes), frame);
        ASSERT_TRUE(samples) << samples.error().to_string();
        ASSERT_EQ(*samples, 1920u);
        output.insert(output.end(), frame.begin(), frame.end());
    }
    // The reference sine is built with the lookahead as its offset, so it lines up with the
    // delayed decoder output.
    const auto aligned = test::sine(kFrames * 960, 2, 1000.0, 48000, 0.5, encoder->lookahead());
    double signal = 0.0, error = 0.0;
    // The first 1920 samples, one 20 ms frame, are left out of the comparison.
    for (size_t i = 960 * 2; i < output.size(); ++i) {
        signal += double(aligned[i]) * aligned[i];
        error += (double(output[i]) - aligned[i]) * (double(output[i]) - aligned[i]);
    }
    // A signal-to-error ratio above 25 dB means the error energy is under about 1/316 of the
    // signal's.
    EXPECT_GT(10 * std::log10(signal / error), 25.0);
}

TEST(OpusCodec, DecodeErrors) {
    auto encoder = OpusEncoder::create(48000, 1, 128000);
    auto decoder = OpusDecoder::create(48000, 1);
    ASSERT_TRUE(encoder && decoder);
    std::vector<uint8_t> packet(kMaxOpusPacketBytes);
    auto bytes = encoder->encode_frame(test::sine(960, 1, 440.0, 48000, 0.5), packet);
    ASSERT_TRUE(bytes);
    // Trimmed to the encoded length so the valid packet can be replayed whole.
    packet.resize(*bytes);

    std::vector<float> frame(960);
    // 480 samples cannot hold the 960 a 20 ms mono frame decodes to.
    std::vector<float> half_frame(480);
    const struct {
        std::vector<uint8_t> packet;
        std::span<float> output;
        std::string text;
    } cases[] = {
        {{}, frame, "invalid Opus packet: empty packet"},
        // Frame count code 3 without its count byte.
        {{0x03}, frame, "Opus decode error: corrupted stream"},
        {packet, half_frame, "Opus decode error: buffer too small"},
    };
    for (const auto& c : cases) {
        auto decoded = decoder->decode_frame(c.packet, c.output);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().to_string(), c.text);
    }
    // The decoder is still usable after a bad packet.
    auto decoded = decoder->decode_frame(packet, frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, 960u);
}

}  // namespace
}  // namespace vorlane
