// Whole-file rate conversion fed block by block: the file preset converter, with the input it
// has not consumed yet carried from one block to the next, so the blocks' sizes never change the
// output. The output keeps the file's timing and length: output frame k sits at input frame
// k × source ÷ target (the converter's delay is taken out), and a file of n frames becomes
// `converted_frames(n)` frames, its end pushed out of the filter with silence and nothing more.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "audio/codec/resample.hpp"

namespace vorlane {

// Frames a file of `frames` frames has after conversion: frames × target ÷ source, rounded to
// the nearest frame (halves up). `source_rate` is not 0: no WAV file has that rate.
uint64_t converted_frames(uint64_t frames, uint32_t source_rate, uint32_t target_rate);

class FileResampler {
public:
    // Nothing when the rates are equal; "failed to create resampler" for a pair it cannot convert.
    static std::expected<std::optional<FileResampler>, AudioError> between(uint32_t source_rate,
                                                                          uint32_t target_rate, uint16_t channels);

    // Adds interleaved samples; returns the output they completed, valid until the next call.
    std::span<const float> convert(std::span<const float> samples);
    // The rest of the output: the unconsumed input followed by silence, in whole steps, cut at
    // the converted length of everything given to `convert`.
    std::span<const float> finish();

private:
    FileResampler(Resampler resampler, uint32_t source_rate, uint32_t target_rate);

    Resampler resampler_;
    uint32_t source_rate_;
    uint32_t target_rate_;
    uint64_t frames_in_ = 0;   // given to `convert` so far
    uint64_t frames_out_ = 0;  // returned so far
    std::vector<float> unconverted_;
    std::vector<float> converted_;
};

}  // namespace vorlane
