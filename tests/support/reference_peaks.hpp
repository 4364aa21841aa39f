// Overview peaks computed the plain way, from all the samples at once and one bin after
// another, to check the block-by-block computation against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorlane::test {

struct ReferencePeaks {
    std::vector<float> all;
    std::vector<float> left;
    std::vector<float> right;
};

// Bin i covers frames floor(i * f) up to, not including, min(floor((i + 1) * f), frames), with
// f = frames / bins, at least 1; its peak is the largest |sample| in it, NaN never counting.
// No bins or no samples give empty sequences.
inline ReferencePeaks reference_peaks(const std::vector<float>& samples, uint16_t channels, size_t bins) {
    if (bins == 0 || samples.empty()) return {};
    ReferencePeaks peaks{std::vector<float>(bins), std::vector<float>(bins), std::vector<float>(bins)};
    const uint64_t frames = channels == 0 ? 0 : samples.size() / channels;
    if (frames == 0) return peaks;
    const double per_bin = std::max(static_cast<double>(frames) / static_cast<double>(bins), 1.0);
    const uint16_t right_channel = channels > 1 ? 1 : 0;
    for (size_t i = 0; i < bins; ++i) {
        const auto start = static_cast<uint64_t>(std::floor(static_cast<double>(i) * per_bin));
        const auto end = std::min(static_cast<uint64_t>(std::floor(static_cast<double>(i + 1) * per_bin)), frames);
        for (uint64_t f = start; f < end; ++f) {
            for (uint16_t c = 0; c < channels; ++c) {
                const float magnitude = std::fabs(samples[f * channels + c]);
                if (std::isnan(magnitude)) continue;
                peaks.all[i] = std::max(peaks.all[i], magnitude);
                if (c == 0) peaks.left[i] = std::max(peaks.left[i], magnitude);
                if (c == right_channel) peaks.right[i] = std::max(peaks.right[i], magnitude);
            }
        }
    }
    return peaks;
}

}  // namespace vorlane::test
