// Whole-file rate conversion fed block by block: the file preset converter, with the input it
// has not consumed yet carried from one block to the next, so the blocks' sizes never change the
// output. At the end, the input still unconsumed (less than one step's worth) is converted too,
// padded with silence, rather than dropped: a file keeps its last frames.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "audio/codec/resample.hpp"

namespace vorlane {

class FileResampler {
public:
    // Nothing when the rates are equal; "failed to create resampler" for a pair it cannot convert.
    static std::expected<std::optional<FileResampler>, AudioError> between(uint32_t source_rate,
                                                                          uint32_t target_rate, uint16_t channels);

    // Adds interleaved samples; returns the output they completed, valid until the next call.
    std::span<const float> convert(std::span<const float> samples);
    // The rest: the unconsumed input followed by silence, in whole steps, until the last input
    // frame has passed through the whole filter. Usually one step, sometimes two.
    std::span<const float> finish();

private:
    explicit FileResampler(Resampler resampler) : resampler_(std::move(resampler)) {}

    Resampler resampler_;
    std::vector<float> unconverted_;
    std::vector<float> converted_;
};

}  // namespace vorlane
