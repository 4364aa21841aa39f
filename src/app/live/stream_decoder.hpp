// The receiver's audio work: decodes each Opus packet and converts it to the project rate as
// exactly one block, so every packet that decodes fills its own place in the jitter buffer.
//
// The converter works in whole 960-frame steps and one packet does not always feed one
// (below 48 kHz it never does), so decoded input and converted output are carried across
// packets, and each packet takes its own share of the output: its frames × rate ÷ 48000,
// with the fractions carried on. The output starts one step of silence ahead, which is
// always enough for the share to be ready when its packet arrives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/codec/opus.hpp"
#include "audio/codec/resample.hpp"

namespace vorlane {

class StreamDecoder {
public:
    // The error is the decoder's or the resampler's text.
    static std::expected<StreamDecoder, std::string> create(uint32_t project_rate);

    // Decodes one Opus packet (one 20 ms frame at most) into the interleaved stereo block it
    // yields at the project rate, valid until the next call. The error is the decoder's text.
    std::expected<std::span<const float>, std::string> decode(std::span<const uint8_t> opus);

    // The largest block `decode` yields.
    size_t max_block_samples() const { return max_block_samples_; }

private:
    StreamDecoder(OpusDecoder decoder, std::optional<Resampler> resampler, uint32_t project_rate);

    OpusDecoder decoder_;
    std::optional<Resampler> resampler_;
    uint32_t project_rate_;
    size_t max_block_samples_;
    std::array<float, kOpusFrameFrames * 2> decoded_{};
    std::vector<float> input_;      // decoded 48 kHz samples the converter has not consumed
    std::vector<float> converted_;  // project-rate samples not yet handed out
    std::vector<float> block_;
    uint64_t share_remainder_ = 0;  // (frames decoded × project rate) mod 48000
};

}  // namespace vorlane
