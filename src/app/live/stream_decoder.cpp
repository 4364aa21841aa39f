/*
 * Creates the Opus decoder and, when the project rate is not 48 kHz, a resampler. decode turns
 * each packet into one project-rate block by carrying unconsumed input and not-yet-handed-out
 * output across calls.
 */
#include "app/live/stream_decoder.hpp"

#include <algorithm>

#include "app/live/stream_packet.hpp"

namespace vorlane {

std::expected<StreamDecoder, std::string> StreamDecoder::create(uint32_t project_rate) {
    auto decoder = OpusDecoder::create(kOpusSampleRate, kStreamChannels);
    if (!decoder) return std::unexpected(decoder.error().to_string());
    auto resampler = Resampler::create_unless_equal(kOpusSampleRate, project_rate, kStreamChannels);
    if (!resampler) return std::unexpected(resampler.error().to_string());
    return StreamDecoder(std::move(*decoder), std::move(*resampler), project_rate);
}

// max_block_samples_ is one Opus frame scaled to the project rate, rounded up, times two channels:
// at 44100 Hz, 960 × 44100 / 48000 = 882 frames, or 1764 samples.
StreamDecoder::StreamDecoder(OpusDecoder decoder, std::optional<Resampler> resampler, uint32_t project_rate)
    : decoder_(std::move(decoder)),
      resampler_(std::move(resampler)),
      project_rate_(project_rate),
      max_block_samples_(kStreamChannels * ((uint64_t{kOpusFrameFrames} * project_rate + kOpusSampleRate - 1) /
                                            kOpusSampleRate)) {
    if (resampler_) {
        const size_t step = resampler_->output_frames_per_step() * kStreamChannels;
        converted_.assign(step, 0.0f);
        converted_.reserve(3 * step + max_block_samples_);
        input_.reserve(4 * kOpusFrameFrames * kStreamChannels);
    }
    block_.reserve(max_block_samples_);
}

std::expected<std::span<const float>, std::string> StreamDecoder::decode(std::span<const uint8_t> opus) {
    std::ranges::fill(decoded_, 0.0f);
    auto written = decoder_.decode_frame(opus, decoded_);
    if (!written) return std::unexpected(written.error().to_string());
    auto samples = std::span<const float>(decoded_).first(*written);
    // At 48 kHz the decoded samples are returned directly; they stay valid in decoded_ until the
    // next call.
    if (!resampler_) return samples;

    input_.insert(input_.end(), samples.begin(), samples.end());
    size_t consumed = resampler_->process(input_, converted_);
    // Only what the resampler consumed is dropped, so a partial step waits for later packets.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(consumed));

    // This packet's share of the output, in whole frames; the fraction goes to the next one.
    const uint64_t scaled = share_remainder_ + uint64_t{*written / kStreamChannels} * project_rate_;
    // For example, at 11025 Hz a 960-frame packet gives 10,584,000 / 48000 = 220 frames with
    // remainder 24000, and the next packet gets 221 frames with remainder 0.
    const size_t share = kStreamChannels * static_cast<size_t>(scaled / kOpusSampleRate);
    share_remainder_ = scaled % kOpusSampleRate;
    block_.assign(converted_.begin(), converted_.begin() + static_cast<std::ptrdiff_t>(share));
    converted_.erase(converted_.begin(), converted_.begin() + static_cast<std::ptrdiff_t>(share));
    return std::span<const float>(block_);
}

}  // namespace vorlane
