// Keeps a ring of engine-rate audio filled to a target from a 48 kHz source that yields any
// number of frames on demand (a live receiver, the talkback voice mix). Used by one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audio/codec/opus.hpp"
#include "audio/codec/resample.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {

class RingTopUp {
public:
    // `target_samples` is what the ring should hold after each fill.
    static std::expected<RingTopUp, std::string> create(uint32_t engine_rate, uint16_t channels,
                                                        size_t target_samples) {
        auto resampler = Resampler::create_unless_equal(kOpusSampleRate, engine_rate, channels);
        if (!resampler) return std::unexpected(resampler.error().to_string());
        return RingTopUp(std::move(*resampler), channels, target_samples);
    }

    size_t target_samples() const { return target_; }
    // The most one fill can leave in the ring beyond the target: the ring's spare room.
    size_t overshoot_samples() const {
        return channels_ * (resampler_ ? resampler_->output_frames_per_step() : kOpusFrameFrames);
    }

    // `pull(float* out, size_t frames)` writes that many interleaved 48 kHz frames.
    template <typename Pull>
    void fill(const RingProducer& ring, Pull&& pull) {
        while (ring->read_available() < target_) {
            if (!resampler_) {
                // Just what the ring lacks: every frame queued beyond the target is latency.
                const size_t frames = std::min((target_ - ring->read_available() + channels_ - 1) / channels_,
                                               size_t{kOpusFrameFrames});
                source_.resize(frames * channels_);
                pull(source_.data(), frames);
                ring->push(source_);
            } else {
                // Exactly what the next conversion step reads, so nothing is carried over.
                const size_t frames = resampler_->input_frames_next();
                source_.resize(frames * channels_);
                pull(source_.data(), frames);
                converted_.clear();
                resampler_->process(source_, converted_);
                ring->push(converted_);
            }
        }
    }

private:
    RingTopUp(std::optional<Resampler> resampler, uint16_t channels, size_t target_samples)
        : resampler_(std::move(resampler)), channels_(channels), target_(target_samples) {}

    std::optional<Resampler> resampler_;
    size_t channels_;
    size_t target_;
    std::vector<float> source_;
    std::vector<float> converted_;
};

}  // namespace vorlane
