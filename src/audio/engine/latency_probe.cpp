#include "audio/engine/latency_probe.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

namespace vorlane {
namespace {

constexpr unsigned kSequenceBits = 15;
// Frames either side of the peak that belong to it: a chain that smooths the probe (an
// anti-aliasing filter, a resampler) widens the peak, and its flanks are no second match.
constexpr uint64_t kPeakNeighbourhood = 16;
constexpr double kMinGain = 0.01;         // −40 dB
constexpr double kMinCorrelation = 0.1;   // of the recording at the peak, the probe's share
constexpr double kMaxSecondPeak = 0.5;    // of the peak
constexpr float kClipLevel = 0.999f;

using Complex = std::complex<double>;

// In-place radix-2 FFT of a power-of-two length; `inverse` leaves the result unscaled.
void fft(std::vector<Complex>& data, bool inverse) {
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(length);
        const Complex step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += length) {
            Complex w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const Complex even = data[start + k];
                const Complex odd = data[start + k + length / 2] * w;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                w *= step;
            }
        }
    }
}

// correlation[k] = Σ recorded[k + i] · probe[i], for every k at which the probe lies wholly
// inside `recorded`. The transform is long enough that no product wraps around.
std::vector<double> cross_correlate(std::span<const float> probe, std::span<const float> recorded) {
    const size_t size = std::bit_ceil(recorded.size() + probe.size());
    std::vector<Complex> a(size), b(size);
    std::copy(recorded.begin(), recorded.end(), a.begin());
    std::copy(probe.begin(), probe.end(), b.begin());
    fft(a, false);
    fft(b, false);
    for (size_t i = 0; i < size; ++i) a[i] *= std::conj(b[i]);
    fft(a, true);
    std::vector<double> correlation(recorded.size() - probe.size() + 1);
    for (size_t k = 0; k < correlation.size(); ++k) correlation[k] = a[k].real() / static_cast<double>(size);
    return correlation;
}

double energy(std::span<const float> samples) {
    double sum = 0.0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return sum;
}

}  // namespace

std::vector<float> make_probe() {
    // A Fibonacci shift register on x^15 + x^14 + 1, a primitive polynomial: every non-zero
    // state comes once per period.
    const size_t length = (size_t{1} << kSequenceBits) - 1;
    std::vector<float> probe(length);
    uint32_t state = 1;
    for (float& sample : probe) {
        sample = (state & 1u) != 0 ? kProbeLevel : -kProbeLevel;
        const uint32_t feedback = (state ^ (state >> 1)) & 1u;
        state = (state >> 1) | (feedback << (kSequenceBits - 1));
    }
    return probe;
}

std::expected<RoundTrip, ProbeFailure> find_round_trip(std::span<const float> probe, std::span<const float> recorded) {
    const double probe_energy = energy(probe);
    if (probe.empty() || recorded.size() < probe.size() || probe_energy == 0.0) {
        return std::unexpected(ProbeFailure::NothingCameBack);
    }
    const std::vector<double> correlation = cross_correlate(probe, recorded);
    // Either polarity: some chains invert.
    auto magnitude = [&](size_t k) { return std::abs(correlation[k]); };
    size_t peak = 0;
    for (size_t k = 1; k < correlation.size(); ++k) {
        if (magnitude(k) > magnitude(peak)) peak = k;
    }
    const double best = magnitude(peak);
    const std::span<const float> returned = recorded.subspan(peak, probe.size());
    // The gain the probe came back with, and how much of what was recorded there it explains.
    const double gain = best / probe_energy;
    const double returned_energy = energy(returned);
    if (gain < kMinGain || returned_energy == 0.0 ||
        best / std::sqrt(probe_energy * returned_energy) < kMinCorrelation) {
        return std::unexpected(ProbeFailure::NothingCameBack);
    }
    if (std::any_of(returned.begin(), returned.end(), [](float s) { return std::fabs(s) >= kClipLevel; })) {
        return std::unexpected(ProbeFailure::Clipped);
    }
    double second = 0.0;
    for (size_t k = 0; k < correlation.size(); ++k) {
        const size_t distance = k > peak ? k - peak : peak - k;
        if (distance > kPeakNeighbourhood) second = std::max(second, magnitude(k));
    }
    const double ratio = second / best;
    if (ratio >= kMaxSecondPeak) return std::unexpected(ProbeFailure::Ambiguous);
    return RoundTrip{.lag = peak, .confidence = 1.0 - ratio};
}

}  // namespace vorlane
