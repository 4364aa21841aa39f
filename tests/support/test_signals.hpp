// Test signals and their measurement: sines, and a least-squares fit of a sine of known
// frequency that separates what a converter kept of it from everything it added.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace vorlane::test {

// Interleaved, the same sine on every channel, delayed by `delay_frames` (which may be fractional).
inline std::vector<float> sine(size_t frames, uint16_t channels, double frequency, double rate, double amplitude,
                               double delay_frames = 0.0) {
    std::vector<float> samples(frames * channels);
    for (size_t f = 0; f < frames; ++f) {
        const double t = (static_cast<double>(f) - delay_frames) / rate;
        const auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t));
        for (size_t c = 0; c < channels; ++c) samples[f * channels + c] = value;
    }
    return samples;
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

inline double rms(std::span<const float> samples, uint16_t channels, uint16_t channel, size_t first, size_t end) {
    double sum = 0.0;
    for (size_t f = first; f < end; ++f) sum += double(samples[f * channels + channel]) * samples[f * channels + channel];
    return std::sqrt(sum / static_cast<double>(end - first));
}

struct SineFit {
    std::vector<double> amplitudes;  // of the best-fitting sine at each frequency
    double residual_rms;             // of what is left: noise, images, aliases, distortion
};

// Fits a sum of sines of the given frequencies (each with its own amplitude and phase) to
// frames [first, end) of one channel, by least squares. Fitting a weak tone together with the
// strong ones keeps the strong ones from leaking into its figure.
inline SineFit fit_sines(std::span<const float> samples, uint16_t channels, uint16_t channel, size_t first, size_t end,
                         std::span<const double> frequencies, double rate) {
    const size_t n = 2 * frequencies.size();
    auto basis = [&](size_t f, size_t i) {
        const double phase = 2 * std::numbers::pi * frequencies[i / 2] / rate * static_cast<double>(f);
        return i % 2 == 0 ? std::sin(phase) : std::cos(phase);
    };
    // Normal equations [A | b], solved by Gaussian elimination with partial pivoting.
    std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
    std::vector<double> row(n);
    for (size_t f = first; f < end; ++f) {
        for (size_t i = 0; i < n; ++i) row[i] = basis(f, i);
        const double y = samples[f * channels + channel];
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) m[i][j] += row[i] * row[j];
            m[i][n] += row[i] * y;
        }
    }
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r) {
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        }
        std::swap(m[col], m[pivot]);
        for (size_t r = 0; r < n; ++r) {
            if (r == col) continue;
            const double factor = m[r][col] / m[col][col];
            for (size_t c = col; c <= n; ++c) m[r][c] -= factor * m[col][c];
        }
    }
    std::vector<double> coefficients(n);
    for (size_t i = 0; i < n; ++i) coefficients[i] = m[i][n] / m[i][i];

    SineFit fit{{}, 0.0};
    for (size_t i = 0; i < n; i += 2) fit.amplitudes.push_back(std::hypot(coefficients[i], coefficients[i + 1]));
    double residual = 0.0;
    for (size_t f = first; f < end; ++f) {
        double fitted = 0.0;
        for (size_t i = 0; i < n; ++i) fitted += coefficients[i] * basis(f, i);
        const double e = samples[f * channels + channel] - fitted;
        residual += e * e;
    }
    fit.residual_rms = std::sqrt(residual / static_cast<double>(end - first));
    return fit;
}

inline SineFit fit_sine(std::span<const float> samples, uint16_t channels, uint16_t channel, size_t first, size_t end,
                        double frequency, double rate) {
    const double frequencies[] = {frequency};
    return fit_sines(samples, channels, channel, first, end, frequencies, rate);
}

}  // namespace vorlane::test
