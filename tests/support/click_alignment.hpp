// Short clicks at known frames, and the same clicks found again in a recording: how far a
// take, placed at its start frame, sits from the timeline frames where the source played.
//
// The click is a Gaussian pulse. Its correlation with itself is a Gaussian as well, so a
// parabola through the logarithms of the three correlation values around a peak gives the
// click's centre to a small fraction of a frame, whatever the gain on the way.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlane::test {

inline constexpr double kClickSigma = 2.0;            // frames
inline constexpr ptrdiff_t kClickHalfLength = 8;      // frames either side of the centre
inline constexpr ptrdiff_t kClickLength = 2 * kClickHalfLength + 1;

// Adds a click centred at frame `centre` (fractions allowed) to every channel of `samples`.
inline void add_click(std::vector<float>& samples, uint16_t channels, double centre, float amplitude) {
    const auto frames = static_cast<ptrdiff_t>(samples.size() / channels);
    const auto middle = static_cast<ptrdiff_t>(std::floor(centre));
    for (ptrdiff_t f = middle - kClickHalfLength; f <= middle + kClickHalfLength + 1; ++f) {
        if (f < 0 || f >= frames) continue;
        const double x = (static_cast<double>(f) - centre) / kClickSigma;
        const auto value = static_cast<float>(amplitude * std::exp(-0.5 * x * x));
        for (uint16_t c = 0; c < channels; ++c) samples[static_cast<size_t>(f) * channels + c] += value;
    }
}

inline std::vector<float> click_signal(size_t frames, uint16_t channels, const std::vector<double>& centres,
                                       float amplitude) {
    std::vector<float> samples(frames * channels, 0.0f);
    for (double centre : centres) add_click(samples, channels, centre, amplitude);
    return samples;
}

// Click centres up to `frames`, spaced irregularly (0.23 to 0.29 s at 48 kHz), so that only
// the true shift of a take matches its clicks; fractional, so that the location between
// frames is exercised too.
inline std::vector<double> irregular_clicks(uint64_t frames) {
    std::vector<double> centres;
    for (int k = 0;; ++k) {
        double centre = 6000.0 + 11000.0 * k + (k * k * 797) % 3000 + 0.3;
        if (centre + 100 > static_cast<double>(frames)) return centres;
        centres.push_back(centre);
    }
}

// Centres of the clicks in channel `channel` of interleaved `samples`: the peaks of the
// correlation with the click shape that reach half of the strongest, refined between
// frames. A click the signal's ends cut into is not reported.
inline std::vector<double> locate_clicks(std::span<const float> samples, uint16_t channels, uint16_t channel) {
    const auto frames = static_cast<ptrdiff_t>(samples.size() / channels);
    if (frames < kClickLength + 2) return {};
    double shape[kClickLength];
    for (ptrdiff_t j = 0; j < kClickLength; ++j) {
        const double x = static_cast<double>(j - kClickHalfLength) / kClickSigma;
        shape[j] = std::exp(-0.5 * x * x);
    }
    // correlation[k] compares the shape with frames k .. k + kClickLength - 1.
    std::vector<double> correlation(static_cast<size_t>(frames - kClickLength + 1));
    for (size_t k = 0; k < correlation.size(); ++k) {
        double sum = 0.0;
        for (ptrdiff_t j = 0; j < kClickLength; ++j) sum += samples[(k + j) * channels + channel] * shape[j];
        correlation[k] = sum;
    }
    const double strongest = *std::max_element(correlation.begin(), correlation.end());
    if (strongest <= 0.0) return {};
    std::vector<double> centres;
    for (size_t k = 1; k + 1 < correlation.size(); ++k) {
        const double before = correlation[k - 1], at = correlation[k], after = correlation[k + 1];
        if (at < 0.5 * strongest || at < before || at <= after) continue;
        // Exact for a Gaussian peak; the plain parabola serves if quantisation noise made a
        // neighbour non-positive.
        double offset;
        if (before > 0.0 && after > 0.0) {
            const double lb = std::log(before), la = std::log(at), lf = std::log(after);
            offset = 0.5 * (lb - lf) / (lb - 2.0 * la + lf);
        } else {
            offset = 0.5 * (before - after) / (before - 2.0 * at + after);
        }
        centres.push_back(static_cast<double>(k) + offset + static_cast<double>(kClickHalfLength));
    }
    return centres;
}

struct Alignment {
    // Per click found and matched: its timeline frame in the placed take minus the source's.
    // Positive when the take sounds late.
    std::vector<double> errors;
    size_t missing = 0;     // source clicks the take should hold but that were not found
    size_t unexpected = 0;  // clicks found that match no source click

    double mean() const {
        double sum = 0.0;
        for (double e : errors) sum += e;
        return errors.empty() ? 0.0 : sum / static_cast<double>(errors.size());
    }
    // Largest minus smallest error.
    double spread() const {
        if (errors.empty()) return 0.0;
        auto [low, high] = std::minmax_element(errors.begin(), errors.end());
        return *high - *low;
    }
};

// Matches the clicks found in a take of `take_frames` frames placed at `start_frame` with the
// source's clicks (timeline frames), each with the nearest one within `max_error` frames. A
// source click from timeline frame `heard_from` on (before it the take may hold silence:
// the recording had not begun) counts as missing when, shifted by the mean error, it lies
// wholly inside the take and nothing matched it.
inline Alignment align_clicks(const std::vector<double>& found, uint64_t start_frame, uint64_t take_frames,
                              const std::vector<double>& source, double max_error, double heard_from = 0.0) {
    Alignment alignment;
    std::vector<bool> matched(source.size(), false);
    for (double take_frame : found) {
        const double timeline = static_cast<double>(start_frame) + take_frame;
        size_t best = source.size();
        for (size_t i = 0; i < source.size(); ++i) {
            if (std::abs(timeline - source[i]) > max_error || matched[i]) continue;
            if (best == source.size() || std::abs(timeline - source[i]) < std::abs(timeline - source[best])) best = i;
        }
        if (best == source.size()) {
            ++alignment.unexpected;
            continue;
        }
        matched[best] = true;
        alignment.errors.push_back(timeline - source[best]);
    }
    const double shift = alignment.mean();
    for (size_t i = 0; i < source.size(); ++i) {
        const double in_take = source[i] + shift - static_cast<double>(start_frame);
        const bool inside = in_take >= static_cast<double>(kClickLength) &&
                            in_take < static_cast<double>(take_frames) - static_cast<double>(kClickLength);
        if (inside && source[i] >= heard_from && !matched[i]) ++alignment.missing;
    }
    return alignment;
}

}  // namespace vorlane::test
