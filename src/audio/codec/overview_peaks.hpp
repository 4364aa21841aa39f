// The overview peaks of interleaved float audio, folded in one block of frames at a time in
// order, so a take of any length needs only the block in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlane {

class OverviewPeaks {
public:
    // The length in frames fixes the bin boundaries, so it must be known before the first
    // block: bin i covers frames [floor(i * f), floor((i + 1) * f)) with f = frames / num_bins,
    // at least 1, the last ones cut at `frames`. Every sequence is `num_bins` long. With no
    // channels there can be no frames.
    OverviewPeaks(uint64_t frames, uint16_t channels, size_t num_bins);

    // The next whole frames of the audio; frames past `frames` and any trailing partial frame
    // are ignored.
    void add(std::span<const float> samples);

    // Absolute peaks over every channel; bins no frame has reached yet read 0.
    const std::vector<float>& all() const { return all_; }
    // Absolute peaks of channel 0, and of channel 1 (channel 0 again when there is only one).
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }

private:
    void enter_bin(size_t bin);

    uint64_t frames_;
    uint16_t channels_;
    double frames_per_bin_;
    uint64_t position_ = 0;  // frames added so far
    size_t bin_ = 0;
    uint64_t bin_start_ = 0;
    uint64_t bin_end_ = 0;
    // Running maxima of the current bin as magnitude bits (see the .cpp).
    int32_t peak_all_ = 0;
    int32_t peak_left_ = 0;
    int32_t peak_right_ = 0;
    std::vector<float> all_;
    std::vector<float> left_;
    std::vector<float> right_;
};

}  // namespace vorlane
