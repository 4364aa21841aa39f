// Sample-rate conversion of interleaved float audio with a windowed-sinc interpolator.
//
// Every step produces a fixed number of output frames and consumes a varying number of
// input frames, so a caller feeds what it has, drops what was consumed and keeps the rest
// for the next call. The converter's delay (taps ÷ 2 + 1 input frames) stays in the output
// unless `remove_delay` takes it out before the first step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "audio/codec/audio_error.hpp"

namespace vorlane {

class Resampler {
public:
    // The live-stream preset: 128 taps, 960 output frames per step (one 20 ms Opus frame at 48 kHz).
    static std::expected<Resampler, AudioError> create(uint32_t source_rate, uint32_t target_rate, uint16_t channels);
    // The live-stream preset, or none when the two rates are the same and the audio passes as it is.
    static std::expected<std::optional<Resampler>, AudioError> create_unless_equal(uint32_t source_rate,
                                                                                  uint32_t target_rate,
                                                                                  uint16_t channels);
    // The whole-file preset: 64 taps and 8192 output frames per step, for speed.
    static std::expected<Resampler, AudioError> create_fast(uint32_t source_rate, uint32_t target_rate,
                                                            uint16_t channels);

    // Runs every whole step `input` holds and appends the interleaved output to `output`
    // (callers keep one buffer, so a long conversion allocates nothing per call). Returns the
    // number of input samples consumed, always whole frames: the caller drops them from the
    // front of its input and resubmits the rest ahead of newer input.
    size_t process(std::span<const float> input, std::vector<float>& output);
    // Appends one step fed with silence, which pushes out the tail of the input still held inside.
    void flush(std::vector<float>& output);
    // Puts output frame k at input frame k × source ÷ target exactly, instead of the filter's
    // delay later: the first step reads that many more input frames. Call before the first step.
    void remove_delay() { lead_frames_ = taps_ / 2 + 1; }

    // Input frames the next step needs; it varies from step to step with the ratio.
    size_t input_frames_next() const;
    size_t output_frames_per_step() const { return step_frames_; }
    uint16_t channels() const { return channels_; }

private:
    struct Preset {
        size_t taps;
        size_t step_frames;
    };
    static std::expected<Resampler, AudioError> with_preset(Preset preset, uint32_t source_rate,
                                                            uint32_t target_rate, uint16_t channels);
    Resampler(Preset preset, uint64_t input_per_output, uint64_t output_per_input, uint16_t channels);

    uint64_t step_input_frames(uint64_t phase) const;

    uint16_t channels_;
    size_t taps_;
    size_t step_frames_;
    // The ratio as a reduced fraction: output frame k sits at input position
    // (phase_ + k × input_per_output_) ÷ output_per_input_, counted exactly in integers so
    // that no rounding drift builds up over a long stream.
    uint64_t input_per_output_;
    uint64_t output_per_input_;
    uint64_t phase_ = 0;
    // Input frames the next step consumes before its first output's window starts: the
    // filter's delay after `remove_delay`, then 0.
    size_t lead_frames_ = 0;
    // Either one kernel per phase of the ratio (when there are few), or the oversampled table
    // from which each output's kernel is interpolated.
    bool kernel_per_phase_;
    std::vector<float> kernels_;
    // Per channel, the last `taps_` input frames consumed (silence at first).
    std::vector<float> history_;
    // Per channel, the history followed by the frames of the current call.
    std::vector<float> work_;
};

}  // namespace vorlane
