/*
 * Creates the Opus encoder and, when the project rate is not 48 kHz, a resampler toward 48 kHz.
 * add keeps a capped buffer of project-rate samples. encode moves that buffer into the 48 kHz
 * buffer, cuts whole 20 ms frames, tracks their peak and hands each numbered packet to emit. The
 * leftover samples wait for the next call.
 */
#include "app/live/stream_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/live/stream_packet.hpp"
#include "base/log.hpp"

namespace vorlane {

std::expected<StreamEncoder, std::string> StreamEncoder::create(uint32_t project_rate) {
    auto encoder = OpusEncoder::create(kOpusSampleRate, kStreamChannels, kStreamBitrate);
    if (!encoder) return std::unexpected(encoder.error().to_string());
    auto resampler = Resampler::create_unless_equal(project_rate, kOpusSampleRate, kStreamChannels);
    if (!resampler) return std::unexpected(resampler.error().to_string());
    return StreamEncoder(std::move(*encoder), std::move(*resampler));
}

StreamEncoder::StreamEncoder(OpusEncoder encoder, std::optional<Resampler> resampler)
    : encoder_(std::move(encoder)), resampler_(std::move(resampler)) {
    // Sized once: the cap, plus what one pass can add before it is trimmed.
    project_buf_.reserve(2 * kProjectBufferCap);
    opus_buf_.reserve(4 * kProjectBufferCap);
}

void StreamEncoder::add(std::span<const float> samples) {
    // A block at least as long as the cap replaces everything, since every older buffered sample
    // falls outside the newest kProjectBufferCap.
    if (samples.size() >= kProjectBufferCap) {
        project_buf_.assign(samples.end() - static_cast<std::ptrdiff_t>(kProjectBufferCap), samples.end());
        return;
    }
    size_t total = project_buf_.size() + samples.size();
    // For example, 40000 buffered plus 10000 new erases the 2000 oldest, leaving exactly 48000.
    if (total > kProjectBufferCap) {
        project_buf_.erase(project_buf_.begin(),
                           project_buf_.begin() + static_cast<std::ptrdiff_t>(total - kProjectBufferCap));
    }
    project_buf_.insert(project_buf_.end(), samples.begin(), samples.end());
}

void StreamEncoder::encode(const std::function<void(std::span<const uint8_t>)>& emit) {
    if (resampler_) {
        // Whole conversion steps only; the rest waits for more input.
        size_t consumed = resampler_->process(project_buf_, opus_buf_);
        project_buf_.erase(project_buf_.begin(), project_buf_.begin() + static_cast<std::ptrdiff_t>(consumed));
    } else {
        opus_buf_.insert(opus_buf_.end(), project_buf_.begin(), project_buf_.end());
        project_buf_.clear();
    }
    size_t done = 0;
    // Frames are 1920 samples, so 5000 samples in opus_buf_ yield two packets and 1160 samples
    // stay; done never exceeds the size, so the subtraction cannot wrap.
    for (; opus_buf_.size() - done >= kStreamFrameSamples; done += kStreamFrameSamples) {
        auto frame = std::span<const float>(opus_buf_).subspan(done, kStreamFrameSamples);
        // The peak counts a frame even when its encoding then fails.
        for (float s : frame) peak_ = std::max(peak_, std::fabs(s));
        auto written = encoder_.encode_frame(frame, scratch_);
        if (!written) {
            log("[stream-sender] encode error: {}", written.error().to_string());
            continue;
        }
        emit(make_stream_packet(next_sequence_, std::span(scratch_).first(*written)));
        ++next_sequence_;
        ++packets_;
    }
    // Consumed frames are erased in one shift after the loop rather than one at a time.
    opus_buf_.erase(opus_buf_.begin(), opus_buf_.begin() + static_cast<std::ptrdiff_t>(done));
}

float StreamEncoder::take_peak() { return std::exchange(peak_, 0.0f); }

}  // namespace vorlane
