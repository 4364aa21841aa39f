// Whole-file rate conversion fed block by block: the file preset converter, with the input it
// has not consumed yet carried from one block to the next. The output equals one call over the
// whole file followed by a flush; the input left at the end (less than one step's worth) is
// dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "audio/resample.hpp"

namespace vorlane {

class FileResampler {
public:
    // Nothing when the rates are equal; "failed to create resampler" for a pair it cannot convert.
    static std::expected<std::optional<FileResampler>, AudioError> between(uint32_t source_rate,
                                                                          uint32_t target_rate, uint16_t channels);

    // Adds interleaved samples; returns the output they completed, valid until the next call.
    std::span<const float> convert(std::span<const float> samples);
    // The converter's last step, which carries the tail of the input.
    std::span<const float> flush();

private:
    explicit FileResampler(Resampler resampler) : resampler_(std::move(resampler)) {}

    Resampler resampler_;
    std::vector<float> unconverted_;
    std::vector<float> converted_;
};

}  // namespace vorlane
