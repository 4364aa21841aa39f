#include "audio/codec/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace vorlane {
namespace {

// Points of the sinc table per input frame; kernels between them are interpolated linearly.
constexpr size_t kOversampling = 128;
// The pass band ends at this fraction of the lower of the two Nyquist frequencies.
constexpr double kCutoff = 0.95;
// Ratios further from 1 than this are refused: one step would need millions of input frames.
constexpr uint64_t kMaxRatio = 256;
// Ratios with at most this many distinct kernel values over all their phases get one
// precomputed kernel per phase (1 MiB at most); the rest interpolate a kernel per output frame.
constexpr size_t kMaxPhaseKernelValues = size_t{1} << 18;

double blackman_harris(double u) {
    using std::numbers::pi;
    return 0.35875 - 0.48829 * std::cos(2 * pi * u) + 0.14128 * std::cos(4 * pi * u) - 0.01168 * std::cos(6 * pi * u);
}

// The low-pass kernel at `x` input frames from the interpolation point, windowed by a squared
// Blackman-Harris window spanning `taps` frames.
double windowed_sinc(double x, double cutoff, size_t taps) {
    using std::numbers::pi;
    const double window = blackman_harris(x / static_cast<double>(taps) + 0.5);
    const double y = pi * cutoff * x;
    const double sinc = y == 0.0 ? 1.0 : std::sin(y) / y;
    return cutoff * sinc * window * window;
}

// Row i (0 ≤ i ≤ kOversampling) is the kernel for an interpolation point i ÷ kOversampling
// of a frame past the start of the window: tap j weighs the input frame at offset
// j − taps ÷ 2 + 1 − i ÷ kOversampling. Each row is normalised to unity gain at DC.
std::vector<double> oversampled_table(size_t taps, double cutoff) {
    std::vector<double> table((kOversampling + 1) * taps);
    for (size_t row = 0; row <= kOversampling; ++row) {
        double* kernel = &table[row * taps];
        const double frac = static_cast<double>(row) / kOversampling;
        double sum = 0.0;
        for (size_t j = 0; j < taps; ++j) {
            const double x = static_cast<double>(j) - static_cast<double>(taps / 2) + 1.0 - frac;
            kernel[j] = windowed_sinc(x, cutoff, taps);
            sum += kernel[j];
        }
        for (size_t j = 0; j < taps; ++j) kernel[j] /= sum;
    }
    return table;
}

// Linear interpolation between the two table rows around `position` (0 ≤ position < kOversampling).
template <typename T>
void interpolate_kernel(const T* table, size_t taps, double position, T* kernel) {
    const auto row = static_cast<size_t>(position);
    const auto a = static_cast<T>(position - static_cast<double>(row));
    const T* lo = table + row * taps;
    const T* hi = lo + taps;
    for (size_t j = 0; j < taps; ++j) kernel[j] = lo[j] + a * (hi[j] - lo[j]);
}

// Independent partial sums in fixed lanes let the compiler vectorise the sum without being
// allowed to reassociate floating-point additions.
template <size_t Taps>
[[gnu::always_inline]] inline float dot(const float* __restrict kernel, const float* __restrict x) {
    constexpr size_t kLanes = 16;
    static_assert(Taps % kLanes == 0);
    float acc[kLanes] = {};
    for (size_t i = 0; i < Taps; i += kLanes) {
        for (size_t j = 0; j < kLanes; ++j) acc[j] += kernel[i + j] * x[i + j];
    }
    for (size_t width = kLanes / 2; width > 0; width /= 2) {
        for (size_t j = 0; j < width; ++j) acc[j] += acc[j + width];
    }
    return acc[0];
}

struct Convolution {
    const float* input;  // channel c's frames start at input + c × stride
    size_t stride;
    uint16_t channels;
    size_t frames_out;
    uint64_t phase;  // of the first output frame
    uint64_t input_per_output;
    uint64_t output_per_input;
    const float* kernels;
    bool kernel_per_phase;
    float* out;  // interleaved
};

template <size_t Taps>
[[gnu::always_inline]] inline void convolve(const Convolution& job) {
    const uint64_t whole = job.input_per_output / job.output_per_input;
    const uint64_t rest = job.input_per_output % job.output_per_input;
    const double table_scale = static_cast<double>(kOversampling) / static_cast<double>(job.output_per_input);
    alignas(64) float interpolated[Taps];
    uint64_t phase = job.phase;
    size_t base = 0;
    float* out = job.out;
    for (size_t k = 0; k < job.frames_out; ++k) {
        const float* kernel = interpolated;
        if (job.kernel_per_phase) {
            kernel = job.kernels + phase * Taps;
        } else {
            interpolate_kernel(job.kernels, Taps, static_cast<double>(phase) * table_scale, interpolated);
        }
        for (size_t c = 0; c < job.channels; ++c) *out++ = dot<Taps>(kernel, job.input + c * job.stride + base);
        base += whole;
        phase += rest;
        if (phase >= job.output_per_input) {
            phase -= job.output_per_input;
            ++base;
        }
    }
}

// On x86-64, each is built for AVX2/FMA and for the baseline, picked at load time by the CPU.
#if defined(__x86_64__)
#define CPU_VARIANTS [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define CPU_VARIANTS
#endif
CPU_VARIANTS void convolve_64_taps(const Convolution& job) { convolve<64>(job); }
CPU_VARIANTS void convolve_128_taps(const Convolution& job) { convolve<128>(job); }
#undef CPU_VARIANTS

}  // namespace

std::expected<Resampler, AudioError> Resampler::create(uint32_t source_rate, uint32_t target_rate, uint16_t channels) {
    return with_preset({.taps = 128, .step_frames = 960}, source_rate, target_rate, channels);
}

std::expected<std::optional<Resampler>, AudioError> Resampler::create_unless_equal(uint32_t source_rate,
                                                                                    uint32_t target_rate,
                                                                                    uint16_t channels) {
    if (source_rate == target_rate && source_rate != 0) return std::optional<Resampler>();
    return create(source_rate, target_rate, channels);
}

std::expected<Resampler, AudioError> Resampler::create_fast(uint32_t source_rate, uint32_t target_rate,
                                                            uint16_t channels) {
    return with_preset({.taps = 64, .step_frames = 8192}, source_rate, target_rate, channels);
}

std::expected<Resampler, AudioError> Resampler::with_preset(Preset preset, uint32_t source_rate, uint32_t target_rate,
                                                            uint16_t channels) {
    if (source_rate == 0 || target_rate == 0 || channels == 0 || source_rate > uint64_t{target_rate} * kMaxRatio ||
        target_rate > uint64_t{source_rate} * kMaxRatio) {
        return std::unexpected(AudioError::other("failed to create resampler"));
    }
    const uint64_t divisor = std::gcd(source_rate, target_rate);
    return Resampler(preset, source_rate / divisor, target_rate / divisor, channels);
}

Resampler::Resampler(Preset preset, uint64_t input_per_output, uint64_t output_per_input, uint16_t channels)
    : channels_(channels),
      taps_(preset.taps),
      step_frames_(preset.step_frames),
      input_per_output_(input_per_output),
      output_per_input_(output_per_input),
      kernel_per_phase_(output_per_input * preset.taps <= kMaxPhaseKernelValues),
      history_(channels * preset.taps, 0.0f) {
    // Downsampling moves the cut-off below the target's Nyquist frequency.
    const double cutoff =
        kCutoff * std::min(1.0, static_cast<double>(output_per_input) / static_cast<double>(input_per_output));
    const std::vector<double> table = oversampled_table(taps_, cutoff);
    if (kernel_per_phase_) {
        kernels_.resize(output_per_input_ * taps_);
        std::vector<double> kernel(taps_);
        for (uint64_t phase = 0; phase < output_per_input_; ++phase) {
            const double position =
                static_cast<double>(phase) * kOversampling / static_cast<double>(output_per_input_);
            interpolate_kernel(table.data(), taps_, position, kernel.data());
            std::copy(kernel.begin(), kernel.end(), kernels_.begin() + static_cast<ptrdiff_t>(phase * taps_));
        }
    } else {
        kernels_.assign(table.begin(), table.end());
    }
}

uint64_t Resampler::step_input_frames(uint64_t phase) const {
    return (phase + step_frames_ * input_per_output_) / output_per_input_;
}

size_t Resampler::input_frames_next() const { return step_input_frames(phase_) + lead_frames_; }

size_t Resampler::process(std::span<const float> input, std::vector<float>& output) {
    const size_t frames = input.size() / channels_;
    // Plan the steps that fit, then convolve them in one pass.
    size_t steps = 0;
    size_t used = 0;
    uint64_t phase = phase_;
    for (;;) {
        const uint64_t needed = step_input_frames(phase) + (steps == 0 ? lead_frames_ : 0);
        if (used + needed > frames) break;
        used += needed;
        phase = (phase + step_frames_ * input_per_output_) % output_per_input_;
        ++steps;
    }
    if (steps == 0) return 0;

    const size_t stride = taps_ + used;
    if (work_.size() < stride * channels_) work_.resize(stride * channels_);
    for (size_t c = 0; c < channels_; ++c) {
        float* channel = &work_[c * stride];
        std::copy_n(&history_[c * taps_], taps_, channel);
        for (size_t f = 0; f < used; ++f) channel[taps_ + f] = input[f * channels_ + c];
        std::copy_n(channel + used, taps_, &history_[c * taps_]);
    }

    const size_t start = output.size();
    output.resize(start + steps * step_frames_ * channels_);
    const Convolution job{
        .input = work_.data() + lead_frames_,
        .stride = stride,
        .channels = channels_,
        .frames_out = steps * step_frames_,
        .phase = phase_,
        .input_per_output = input_per_output_,
        .output_per_input = output_per_input_,
        .kernels = kernels_.data(),
        .kernel_per_phase = kernel_per_phase_,
        .out = output.data() + start,
    };
    if (taps_ == 128) {
        convolve_128_taps(job);
    } else {
        convolve_64_taps(job);
    }
    phase_ = phase;
    lead_frames_ = 0;
    return used * channels_;
}

void Resampler::flush(std::vector<float>& output) {
    const std::vector<float> silence(input_frames_next() * channels_, 0.0f);
    process(silence, output);
}

}  // namespace vorlane
