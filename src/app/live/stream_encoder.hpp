// The sender's audio work, without its thread: gathers the mix at the project rate, converts
// it to 48 kHz and encodes each 20 ms frame into a numbered stream packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/codec/opus.hpp"
#include "audio/codec/resample.hpp"

namespace vorlane {

class StreamEncoder {
public:
    // Project-rate samples held at most; a worker that falls behind loses the oldest.
    static constexpr size_t kProjectBufferCap = 48000;

    // The error is the encoder's or the resampler's text.
    static std::expected<StreamEncoder, std::string> create(uint32_t project_rate);

    // Appends interleaved stereo samples at the project rate, keeping the newest kProjectBufferCap.
    void add(std::span<const float> samples);
    // Encodes every whole frame gathered and hands each packet (header included) to `emit`;
    // a frame that fails to encode is logged and takes no sequence number.
    void encode(const std::function<void(std::span<const uint8_t>)>& emit);

    bool resampling() const { return resampler_.has_value(); }
    uint64_t packets() const { return packets_; }
    size_t project_buffered() const { return project_buf_.size(); }
    size_t opus_buffered() const { return opus_buf_.size(); }
    // The largest absolute sample encoded since the last call.
    float take_peak();

private:
    StreamEncoder(OpusEncoder encoder, std::optional<Resampler> resampler);

    OpusEncoder encoder_;
    std::optional<Resampler> resampler_;
    std::vector<float> project_buf_;
    std::vector<float> opus_buf_;
    std::array<uint8_t, kMaxOpusPacketBytes> scratch_{};
    uint32_t next_sequence_ = 0;
    uint64_t packets_ = 0;
    float peak_ = 0.0f;
};

}  // namespace vorlane
