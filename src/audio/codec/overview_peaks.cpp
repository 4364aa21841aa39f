#include "audio/codec/overview_peaks.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace vorlane {
namespace {

// |sample| as an integer that orders like the float, with NaN mapped to 0 so it never wins.
// Integer maxima vectorise where float maxima with NaN rules do not.
inline int32_t magnitude_bits(float sample) {
    constexpr int32_t kInfinity = 0x7f800000;
    int32_t bits = std::bit_cast<int32_t>(sample) & 0x7fffffff;
    return bits > kInfinity ? 0 : bits;
}

inline float from_magnitude_bits(int32_t bits) { return std::bit_cast<float>(bits); }

// Float to frame index as a saturating cast: negatives and NaN to 0, huge values to the max.
uint64_t to_frame(double position) {
    if (!(position > 0.0)) return 0;
    if (position >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(position);
}

struct Maxima {
    int32_t all = 0;
    int32_t left = 0;
    int32_t right = 0;
};

// Samples are folded into kLanes running maxima, lane k taking every sample whose index is
// k modulo kLanes: a contiguous loop the compiler vectorises. With a channel count that
// divides kLanes, each lane holds one channel (k modulo channels), so the per-channel maxima
// come out of the lanes at the end.
constexpr size_t kLanes = 16;

Maxima fold_lanes(const float* samples, size_t count, uint16_t channels) {
    int32_t lanes[kLanes] = {};
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (size_t k = 0; k < kLanes; ++k) lanes[k] = std::max(lanes[k], magnitude_bits(samples[i + k]));
    }
    for (size_t k = 0; i < count; ++i, ++k) lanes[k] = std::max(lanes[k], magnitude_bits(samples[i]));
    const size_t right_channel = channels > 1 ? 1 : 0;
    Maxima m;
    for (size_t k = 0; k < kLanes; ++k) {
        m.all = std::max(m.all, lanes[k]);
        if (k % channels == 0) m.left = std::max(m.left, lanes[k]);
        if (k % channels == right_channel) m.right = std::max(m.right, lanes[k]);
    }
    return m;
}

Maxima fold_frames(const float* samples, size_t frames, uint16_t channels) {
    Maxima m;
    for (size_t f = 0; f < frames; ++f) {
        const float* frame = samples + f * channels;
        m.left = std::max(m.left, magnitude_bits(frame[0]));
        m.right = std::max(m.right, magnitude_bits(frame[1]));
        for (uint16_t c = 2; c < channels; ++c) m.all = std::max(m.all, magnitude_bits(frame[c]));
    }
    m.all = std::max({m.all, m.left, m.right});
    return m;
}

// The maxima of `frames` whole frames. Only channel counts that do not divide the lanes (3,
// 5, 6, …) take the frame-by-frame path, and those all have a channel 1.
Maxima fold(const float* samples, size_t frames, uint16_t channels) {
    if (kLanes % channels == 0) return fold_lanes(samples, frames * channels, channels);
    return fold_frames(samples, frames, channels);
}

}  // namespace

OverviewPeaks::OverviewPeaks(uint64_t frames, uint16_t channels, size_t num_bins)
    : frames_(frames),
      channels_(channels),
      frames_per_bin_(std::max(static_cast<double>(frames) / static_cast<double>(num_bins), 1.0)),
      all_(num_bins, 0.0f),
      left_(num_bins, 0.0f),
      right_(num_bins, 0.0f) {
    if (num_bins > 0) enter_bin(0);
}

void OverviewPeaks::enter_bin(size_t bin) {
    bin_ = bin;
    bin_start_ = to_frame(static_cast<double>(bin) * frames_per_bin_);
    // Empty when the bins outnumber the frames.
    bin_end_ = std::max(bin_start_, std::min(to_frame(static_cast<double>(bin + 1) * frames_per_bin_), frames_));
    peak_all_ = peak_left_ = peak_right_ = 0;
}

void OverviewPeaks::add(std::span<const float> samples) {
    if (position_ >= frames_) return;
    const uint64_t first = position_;
    position_ += samples.size() / channels_;
    const uint64_t last = position_;
    // Bins follow one another without gaps and end by `frames_`, so each block is cut where
    // bins end and each piece is folded into the bin it belongs to; a bin may span many
    // blocks.
    while (bin_ < all_.size()) {
        const uint64_t from = std::max(first, bin_start_);
        const uint64_t to = std::min(bin_end_, last);
        if (from < to) {
            Maxima m = fold(samples.data() + (from - first) * channels_, static_cast<size_t>(to - from), channels_);
            peak_all_ = std::max(peak_all_, m.all);
            peak_left_ = std::max(peak_left_, m.left);
            peak_right_ = std::max(peak_right_, m.right);
            all_[bin_] = from_magnitude_bits(peak_all_);
            left_[bin_] = from_magnitude_bits(peak_left_);
            right_[bin_] = from_magnitude_bits(peak_right_);
        }
        if (bin_end_ > last) break;  // the bin goes on in the next block
        enter_bin(bin_ + 1);
    }
}

}  // namespace vorlane
