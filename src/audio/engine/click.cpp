/*
 * Generates the metronome sample by sample from a beat grid: each beat starts a 15 ms sine burst
 * with exponential decay, and the first beat of a bar is higher and louder. `ClickSettings` holds
 * atomics the control side writes, and the output callback copies them into a `ClickGenerator`
 * once per buffer, which mixes the click into that buffer and also gives the count-in's length.
 */
#include "audio/engine/click.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vorlane {
namespace {

constexpr double kAccentFrequency = 1000.0;
constexpr double kAccentAmplitude = 0.5;
constexpr double kBeatFrequency = 800.0;
constexpr double kBeatAmplitude = 0.35;
constexpr double kDecayPerSecond = 200.0;

// Casting a double beyond the uint64 range is undefined, so such values saturate; NaN and
// non-positive values give 0.
uint64_t saturating_frames(double frames) {
    if (!(frames > 0.0)) return 0;
    if (frames >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(frames);
}

}  // namespace

ClickGenerator::ClickGenerator(uint32_t rate)
    : sample_rate(rate), click_len(static_cast<uint32_t>(static_cast<double>(rate) * 0.015)) {}

uint64_t ClickGenerator::count_in_length() const {
    if (count_in_bars == 0 || bpm == 0) return 0;
    double frames_per_beat = static_cast<double>(sample_rate) * 60.0 / static_cast<double>(bpm);
    // At 48000 Hz and 120 bpm a beat is 24000 frames, so 2 bars of 4 beats make 192000.
    return saturating_frames(frames_per_beat * (static_cast<double>(count_in_bars) * beats_per_bar));
}

float ClickGenerator::sample_at(uint64_t p) const {
    double spb = 60.0 * static_cast<double>(sample_rate) / static_cast<double>(bpm);
    double frame = static_cast<double>(p);
    auto beat = static_cast<uint64_t>(std::floor(frame / spb));
    // The clamp keeps rounding from making the offset negative or too large for uint32.
    double offset_exact = std::clamp(frame - static_cast<double>(beat) * spb, 0.0, 4294967295.0);
    auto offset = static_cast<uint32_t>(offset_exact);
    // Example at 48000 Hz and 120 bpm: frame 24100 is beat 1 at offset 100, inside the 720-sample
    // burst; beat 1 does not start a bar, so it sounds at the lower pitch.
    if (offset >= click_len) return 0.0f;
    double t = static_cast<double>(offset) / static_cast<double>(sample_rate);
    // With no beats per bar there is no first beat to accent.
    bool accent = beats_per_bar != 0 && beat % beats_per_bar == 0;
    double amplitude = accent ? kAccentAmplitude : kBeatAmplitude;
    double frequency = accent ? kAccentFrequency : kBeatFrequency;
    return static_cast<float>(amplitude * volume * std::exp(-kDecayPerSecond * t) *
                              std::sin(2.0 * std::numbers::pi * frequency * t));
}

void ClickGenerator::fill_buffer(std::span<float> buffer, uint64_t position, uint16_t channels) const {
    // The click is added to the buffer, not written over it; a trailing partial frame gets none.
    if (!enabled || bpm == 0 || channels == 0 || buffer.size() < channels) return;
    size_t frames = buffer.size() / channels;
    for (size_t i = 0; i < frames; ++i) {
        float s = sample_at(position + i);
        if (s == 0.0f) continue;
        for (size_t c = 0; c < channels; ++c) buffer[i * channels + c] += s;
    }
}

ClickGenerator ClickSettings::generator() const {
    ClickGenerator click(sample_rate);
    // Each field is loaded on its own, so a generator can mix values from before and after a
    // concurrent change; within one buffer they stay fixed.
    click.bpm = bpm.load(std::memory_order_relaxed);
    click.volume = volume.load(std::memory_order_relaxed);
    click.beats_per_bar = beats_per_bar.load(std::memory_order_relaxed);
    click.count_in_bars = count_in_bars.load(std::memory_order_relaxed);
    click.enabled = enabled.load(std::memory_order_relaxed);
    return click;
}

}  // namespace vorlane
