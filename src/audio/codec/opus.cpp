/*
 * Wraps libopus encoder and decoder handles for fixed 20 ms frames. Both creation paths first run
 * check_format, then build the libopus state, owned by a unique_ptr with a destroying deleter, and
 * record the frame size of the rate. The encoder also records its lookahead and may enable in-band
 * forward error correction. encode_frame and decode_frame check buffer lengths against what
 * libopus's integer lengths can carry, and turn negative libopus results into AudioError text from
 * opus_strerror.
 */
#include "audio/codec/opus.hpp"

#include <fmt/format.h>
#include <opus.h>

#include <algorithm>
#include <array>
#include <limits>

namespace vorlane {
namespace {

// libopus takes byte and sample counts as opus_int32 or int, so longer spans are refused or
// clamped to this.
constexpr size_t kMaxOpusLength = std::numeric_limits<int32_t>::max();

// The channel count is checked before the rate, so a call wrong in both reports the channels.
std::expected<void, AudioError> check_format(uint32_t sample_rate, uint8_t channels) {
    if (channels != 1 && channels != 2) {
        return std::unexpected(AudioError::other(fmt::format("unsupported channel count: {}", channels)));
    }
    // The five rates libopus accepts; any other rate must be converted first.
    constexpr std::array<uint32_t, 5> kOpusRates = {8000, 12000, 16000, 24000, 48000};
    if (std::ranges::find(kOpusRates, sample_rate) == kOpusRates.end()) {
        return std::unexpected(AudioError::other(fmt::format("unsupported sample rate for Opus: {}", sample_rate)));
    }
    return {};
}

// One 20 ms frame.
size_t frame_size_at(uint32_t sample_rate) { return sample_rate / 50; }

}  // namespace

void OpusEncoder::Destroy::operator()(::OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
void OpusDecoder::Destroy::operator()(::OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }

std::expected<OpusEncoder, AudioError> OpusEncoder::create(uint32_t sample_rate, uint8_t channels, int32_t bitrate) {
    // A loss of 0 leaves forward error correction and loss tuning off.
    return make(sample_rate, channels, bitrate, OPUS_APPLICATION_AUDIO, 0);
}

std::expected<OpusEncoder, AudioError> OpusEncoder::create_voice(uint32_t sample_rate, uint8_t channels,
                                                                 int32_t bitrate, int expected_loss_percent) {
    return make(sample_rate, channels, bitrate, OPUS_APPLICATION_VOIP, expected_loss_percent);
}

std::expected<OpusEncoder, AudioError> OpusEncoder::make(uint32_t sample_rate, uint8_t channels, int32_t bitrate,
                                                         int application, int expected_loss_percent) {
    if (auto valid = check_format(sample_rate, channels); !valid) return std::unexpected(valid.error());
    int error = OPUS_OK;
    std::unique_ptr<::OpusEncoder, Destroy> encoder(
        opus_encoder_create(static_cast<opus_int32>(sample_rate), channels, application, &error));
    // Both the error code and a null handle are checked; on a failed bitrate below, the unique_ptr
    // destroys the encoder.
    if (error != OPUS_OK || !encoder) {
        return std::unexpected(AudioError::other(fmt::format("failed to create Opus encoder: {}", opus_strerror(error))));
    }
    if (int set = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate)); set != OPUS_OK) {
        return std::unexpected(AudioError::other(fmt::format("failed to set bitrate: {}", opus_strerror(set))));
    }
    // The results of these two ctls are not checked, so a rejected loss value still yields an
    // encoder.
    if (expected_loss_percent > 0) {
        opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(encoder.get(), OPUS_SET_PACKET_LOSS_PERC(expected_loss_percent));
    }
    opus_int32 lookahead = 0;
    // An unchecked ctl: if it fails, the lookahead stays 0.
    opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead));
    // frame_size_at gives 48000 / 50 = 960 per channel at 48 kHz, matching kOpusFrameFrames, or
    // 160 at 8 kHz.
    return OpusEncoder(std::move(encoder), frame_size_at(sample_rate), channels, static_cast<uint32_t>(lookahead));
}

std::expected<size_t, AudioError> OpusEncoder::encode_frame(std::span<const float> samples,
                                                            std::span<uint8_t> packet) {
    // A whole frame is required: for example, stereo at 48 kHz needs 960 × 2 = 1920 floats.
    const size_t expected = frame_size_ * channels_;
    if (samples.size() != expected) {
        return std::unexpected(AudioError::other(fmt::format("expected {} samples, got {}", expected, samples.size())));
    }
    // A buffer larger than int32 can count only lets libopus use up to that many bytes.
    const auto limit = static_cast<opus_int32>(std::min(packet.size(), kMaxOpusLength));
    const opus_int32 written = opus_encode_float(encoder_.get(), samples.data(), static_cast<int>(frame_size_),
                                                 packet.data(), limit);
    if (written < 0) {
        return std::unexpected(AudioError::other(fmt::format("Opus encode error: {}", opus_strerror(written))));
    }
    return static_cast<size_t>(written);
}

std::expected<OpusDecoder, AudioError> OpusDecoder::create(uint32_t sample_rate, uint8_t channels) {
    if (auto valid = check_format(sample_rate, channels); !valid) return std::unexpected(valid.error());
    int error = OPUS_OK;
    std::unique_ptr<::OpusDecoder, Destroy> decoder(
        opus_decoder_create(static_cast<opus_int32>(sample_rate), channels, &error));
    if (error != OPUS_OK || !decoder) {
        return std::unexpected(AudioError::other(fmt::format("failed to create Opus decoder: {}", opus_strerror(error))));
    }
    return OpusDecoder(std::move(decoder), frame_size_at(sample_rate), channels);
}

std::expected<size_t, AudioError> OpusDecoder::decode_frame(std::span<const uint8_t> packet,
                                                            std::span<float> samples) {
    // libopus treats a zero-length packet as a lost one and conceals it, so an empty packet is
    // refused instead.
    if (packet.empty()) {
        return std::unexpected(AudioError::other("invalid Opus packet: empty packet"));
    }
    if (packet.size() > kMaxOpusLength) {
        return std::unexpected(
            AudioError::other(fmt::format("invalid Opus packet: {} bytes is longer than Opus allows", packet.size())));
    }
    if (samples.size() > kMaxOpusLength) {
        return std::unexpected(AudioError::other(
            fmt::format("invalid output buffer: {} samples is longer than Opus allows", samples.size())));
    }
    // Capacity is given in frames: for example, 1920 floats in stereo allow 960 frames. The final
    // 0 decodes the packet itself, not its forward error correction data.
    const int frames = opus_decode_float(decoder_.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                                         samples.data(), static_cast<int>(samples.size() / channels_), 0);
    if (frames < 0) {
        return std::unexpected(AudioError::other(fmt::format("Opus decode error: {}", opus_strerror(frames))));
    }
    // Converts libopus's count of frames back into interleaved samples, matching encode_frame's
    // unit.
    return static_cast<size_t>(frames) * channels_;
}

}  // namespace vorlane
