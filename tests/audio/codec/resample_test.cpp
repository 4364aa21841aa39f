#include "audio/codec/resample.hpp"

#include "audio/codec/file_resampler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "support/test_signals.hpp"

namespace vorlane {
namespace {

using test::decibels;
using test::fit_sine;
using test::sine;

enum class Preset { Stream, File };

struct PresetShape {
    size_t taps;
    size_t step_frames;
};

PresetShape shape(Preset preset) {
    return preset == Preset::Stream ? PresetShape{128, 960} : PresetShape{64, 8192};
}

const char* name(Preset preset) { return preset == Preset::Stream ? "create (128 taps)" : "create_fast (64 taps)"; }

Resampler make(Preset preset, uint32_t from, uint32_t to, uint16_t channels) {
    auto resampler =
        preset == Preset::Stream ? Resampler::create(from, to, channels) : Resampler::create_fast(from, to, channels);
    if (!resampler) throw std::runtime_error(resampler.error().to_string());
    return std::move(*resampler);
}

// Everything a converter makes of `input`: one call, then the flush.
std::vector<float> convert(Preset preset, uint32_t from, uint32_t to, std::span<const float> input,
                           uint16_t channels = 1) {
    Resampler resampler = make(preset, from, to, channels);
    std::vector<float> output;
    resampler.process(input, output);
    resampler.flush(output);
    return output;
}

std::vector<float> noise(size_t samples, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.9f, 0.9f);
    std::vector<float> out(samples);
    for (float& x : out) x = value(random);
    return out;
}

struct Conversion {
    Preset preset;
    uint32_t from;
    uint32_t to;
    uint16_t channels;
};

class ResamplerSteps : public testing::TestWithParam<Conversion> {};

// Fed in uneven chunks with the unconsumed rest carried over, a converter makes exactly the
// output of one call over everything: whole steps only, consuming whole frames, and its
// position never drifts from the exact ratio.
TEST_P(ResamplerSteps, ChunkedFeedingMatchesOneCallAndKeepsTheExactRatio) {
    const auto [preset, from, to, channels] = GetParam();
    const size_t step = shape(preset).step_frames;
    const size_t frames = 7 * step * from / to + 1234;
    const std::vector<float> input = noise(frames * channels, 7);

    Resampler whole = make(preset, from, to, channels);
    std::vector<float> expected;
    const size_t consumed_at_once = whole.process(input, expected);

    Resampler chunked = make(preset, from, to, channels);
    std::mt19937 random(3);
    std::vector<float> output;
    std::vector<float> pending;
    size_t fed = 0;
    size_t consumed_total = 0;
    while (fed < input.size()) {
        const size_t chunk = std::min(input.size() - fed, channels * (1 + random() % (3 * chunked.input_frames_next())));
        pending.insert(pending.end(), input.begin() + fed, input.begin() + fed + chunk);
        fed += chunk;
        const size_t needed = chunked.input_frames_next();
        const size_t before = output.size();
        const size_t consumed = chunked.process(pending, output);
        const size_t steps = (output.size() - before) / (step * channels);
        ASSERT_EQ(output.size() - before, steps * step * channels);
        ASSERT_EQ(consumed % channels, 0u);
        ASSERT_EQ(steps > 0, pending.size() / channels >= needed) << "the announced requirement is the real one";
        pending.erase(pending.begin(), pending.begin() + consumed);
        consumed_total += consumed / channels;
        ASSERT_LT(pending.size() / channels, chunked.input_frames_next()) << "a step that fits was left undone";
        ASSERT_EQ(consumed_total, output.size() / channels * from / to) << "position drifted from the ratio";
    }
    EXPECT_EQ(consumed_total * channels, consumed_at_once);
    EXPECT_EQ(output, expected);
}

INSTANTIATE_TEST_SUITE_P(Resampler, ResamplerSteps,
                         testing::Values(Conversion{Preset::Stream, 48000, 48000, 2},
                                         Conversion{Preset::Stream, 44100, 48000, 2},
                                         Conversion{Preset::Stream, 48000, 44100, 1},
                                         Conversion{Preset::File, 44100, 48000, 2},
                                         Conversion{Preset::File, 48000, 44100, 2},
                                         Conversion{Preset::File, 96000, 22050, 1},
                                         // No small period of phases: each output's kernel is interpolated.
                                         Conversion{Preset::File, 44100, 47999, 2}),
                         [](const auto& test_case) {
                             const Conversion& c = test_case.param;
                             return fmt::format("{}_{}_to_{}_{}ch", c.preset == Preset::Stream ? "Stream" : "File",
                                                c.from, c.to, c.channels);
                         });

TEST(Resampler, StepNeedsItsWholeInputAndIgnoresAnIncompleteFrame) {
    Resampler resampler = make(Preset::Stream, 48000, 48000, 2);
    ASSERT_EQ(resampler.input_frames_next(), 960u);
    std::vector<float> output;
    EXPECT_EQ(resampler.process(noise(959 * 2, 1), output), 0u);
    EXPECT_TRUE(output.empty());
    // 960 frames and one sample of a 961st: the stray sample is neither used nor counted.
    EXPECT_EQ(resampler.process(noise(960 * 2 + 1, 1), output), 960u * 2);
    EXPECT_EQ(output.size(), 960u * 2);
    EXPECT_EQ(resampler.process({}, output), 0u);
    EXPECT_EQ(output.size(), 960u * 2);
}

TEST(Resampler, FlushAddsOneStep) {
    Resampler stream = make(Preset::Stream, 48000, 44100, 1);
    std::vector<float> output;
    stream.flush(output);
    EXPECT_EQ(output.size(), 960u);

    // A whole 44.1 kHz file: the rest shorter than one step's input is not converted, and the
    // flush adds exactly one step, which carries the tail of what was.
    const std::vector<float> file = noise(44100 * 3 * 2, 5);
    Resampler fast = make(Preset::File, 44100, 48000, 2);
    output.clear();
    const size_t consumed = fast.process(file, output);
    EXPECT_LT((file.size() - consumed) / 2, fast.input_frames_next());
    const size_t processed = output.size();
    EXPECT_EQ(processed % (8192 * 2), 0u);
    fast.flush(output);
    EXPECT_EQ(output.size() - processed, 8192u * 2);
    EXPECT_NE(output[processed], 0.0f) << "the flushed step starts with the delayed tail of the input";
}

TEST(Resampler, RefusesRatesItCannotConvert) {
    const struct {
        uint32_t from;
        uint32_t to;
        uint16_t channels;
    } cases[] = {{0, 48000, 2}, {48000, 0, 2}, {48000, 44100, 0}, {100, 48000, 1}, {48000, 100, 1}};
    for (const auto& c : cases) {
        for (auto create : {&Resampler::create, &Resampler::create_fast}) {
            auto resampler = create(c.from, c.to, c.channels);
            ASSERT_FALSE(resampler) << c.from << " -> " << c.to << ", " << c.channels << " channels";
            EXPECT_EQ(resampler.error().to_string(), "failed to create resampler");
        }
    }
}

// Blocks of any size give one output, as long as the input; the end is converted too (see the
// file tests).
TEST(FileResampler, BlockSizesDoNotChangeTheOutput) {
    const std::vector<float> input = noise(44100 * 2 * 2, 9);
    std::vector<std::vector<float>> outputs;
    for (size_t block : {size_t{1}, size_t{1000}, size_t{48000}, input.size()}) {
        auto converter = FileResampler::between(44100, 48000, 2);
        ASSERT_TRUE(converter && *converter);
        std::vector<float> output;
        for (size_t at = 0; at < input.size(); at += block * 2) {
            const auto converted = (*converter)->convert(std::span(input).subspan(at).first(
                std::min(block * 2, input.size() - at)));
            output.insert(output.end(), converted.begin(), converted.end());
        }
        const auto rest = (*converter)->finish();
        output.insert(output.end(), rest.begin(), rest.end());
        outputs.push_back(std::move(output));
    }
    for (const auto& output : outputs) EXPECT_EQ(output, outputs.front());
    EXPECT_EQ(outputs.front().size(), size_t{48000} * 2 * 2) << "two seconds, nothing added";
}

// Measured quality, against the ideal signal. The bounds are the figures of the continuous
// windowed sinc itself (128 or 64 taps, squared Blackman-Harris window, cut-off at 0.95 of the
// lower Nyquist frequency: -6.02 dB there), less a small margin; where the ideal filter goes
// deeper than 32-bit float sums reach (about 140 dB), that floor is the bound.
struct Response {
    double nyquist_fraction;
    double gain_db;  // of the ideal kernel
    double tolerance_db;
};

struct QualityCase {
    Preset preset;
    std::vector<Response> passband;  // 44.1 kHz -> 48 kHz, fractions of 22050 Hz
    double image_rejection_db;       // 44.1 kHz -> 48 kHz, image at 1.05 of 22050 Hz of a tone at 0.95
    double alias_rejection_db;       // 48 kHz -> 44.1 kHz, tone at 1.08 of 22050 Hz
    double snr_db;                   // 1 kHz sine, 44.1 kHz -> 48 kHz
    double round_trip_snr_db;        // 1 kHz sine, 44.1 kHz -> 48 kHz -> 44.1 kHz
};

class ResamplerQuality : public testing::TestWithParam<QualityCase> {};

TEST_P(ResamplerQuality, MatchesTheWindowedSinc) {
    const QualityCase& q = GetParam();
    const auto [taps, step] = shape(q.preset);
    const double delay = static_cast<double>(taps / 2 + 1);  // input frames
    // Measured over [margin, kMeasured) of each output: past the start-up and well before the
    // end of the input (which one call followed by a flush does not convert to its last frame).
    constexpr size_t kFrames = 3 * 44100;
    constexpr size_t kMeasured = 2 * 44100;
    constexpr double kAmplitude = 0.5;
    const size_t margin = 4 * taps;

    std::printf("[quality] %s\n", name(q.preset));
    for (const Response& r : q.passband) {
        const double frequency = r.nyquist_fraction * 22050.0;
        const auto out = convert(q.preset, 44100, 48000, sine(kFrames, 1, frequency, 44100, kAmplitude));
        const auto fit = fit_sine(out, 1, 0, margin, kMeasured, frequency, 48000);
        const double gain = decibels(fit.amplitudes[0] / kAmplitude);
        std::printf("[quality]   gain at %.3f of Nyquist (%.0f Hz): %.4f dB\n", r.nyquist_fraction, frequency, gain);
        EXPECT_NEAR(gain, r.gain_db, r.tolerance_db) << "at " << frequency << " Hz";
    }

    {
        const double frequency = 0.95 * 22050.0;
        const auto out = convert(q.preset, 44100, 48000, sine(kFrames, 1, frequency, 44100, kAmplitude));
        const double tones[] = {frequency, 44100.0 - frequency};
        const auto fit = test::fit_sines(out, 1, 0, margin, kMeasured, tones, 48000);
        const double rejection = -decibels(fit.amplitudes[1] / kAmplitude);
        std::printf("[quality]   image rejection at %.0f Hz: %.1f dB\n", 44100.0 - frequency, rejection);
        EXPECT_GT(rejection, q.image_rejection_db);
    }
    {
        const double frequency = 1.08 * 22050.0;
        const auto out = convert(q.preset, 48000, 44100, sine(kFrames, 1, frequency, 48000, kAmplitude));
        const double level = test::rms(out, 1, 0, margin, kMeasured) * std::numbers::sqrt2;
        const double rejection = -decibels(level / kAmplitude);
        std::printf("[quality]   stopband rejection at %.0f Hz (48 kHz -> 44.1 kHz): %.1f dB\n", frequency, rejection);
        EXPECT_GT(rejection, q.alias_rejection_db);
    }
    {
        // The converter's delay is part of the ideal signal: it is never compensated.
        const auto input = sine(kFrames, 1, 1000.0, 44100, 0.9);
        const auto out = convert(q.preset, 44100, 48000, input);
        const auto ideal = sine(out.size(), 1, 1000.0, 48000, 0.9, delay * 48000.0 / 44100.0);
        double signal = 0.0, error = 0.0;
        for (size_t f = margin; f < kMeasured; ++f) {
            signal += double(ideal[f]) * ideal[f];
            error += (double(out[f]) - ideal[f]) * (double(out[f]) - ideal[f]);
        }
        const double snr = 10 * std::log10(signal / error);
        std::printf("[quality]   SNR of a 1 kHz sine, 44.1 kHz -> 48 kHz: %.1f dB\n", snr);
        EXPECT_GT(snr, q.snr_db);

        const auto back = convert(q.preset, 48000, 44100, out);
        const auto original = sine(back.size(), 1, 1000.0, 44100, 0.9, delay + delay * 44100.0 / 48000.0);
        signal = error = 0.0;
        for (size_t f = 2 * margin; f < kMeasured; ++f) {
            signal += double(original[f]) * original[f];
            error += (double(back[f]) - original[f]) * (double(back[f]) - original[f]);
        }
        const double round_trip = 10 * std::log10(signal / error);
        std::printf("[quality]   SNR of a 1 kHz sine, 44.1 kHz -> 48 kHz -> 44.1 kHz: %.1f dB\n", round_trip);
        EXPECT_GT(round_trip, q.round_trip_snr_db);
    }
}

INSTANTIATE_TEST_SUITE_P(Resampler, ResamplerQuality,
                         testing::Values(
                             QualityCase{
                                 .preset = Preset::Stream,
                                 .passband = {{0.05, 0.0, 0.001},
                                              {0.5, 0.0, 0.001},
                                              {0.85, 0.0, 0.002},
                                              {0.9, -0.149, 0.01},
                                              {0.95, -6.021, 0.05},
                                              {0.98, -19.55, 0.3}},
                                 .image_rejection_db = 118,  // ideal: 119.9
                                 .alias_rejection_db = 138,  // ideal: about 150
                                 .snr_db = 132,
                                 .round_trip_snr_db = 128,
                             },
                             QualityCase{
                                 .preset = Preset::File,
                                 .passband = {{0.05, 0.0, 0.001},
                                              {0.5, 0.0, 0.001},
                                              {0.8, -0.004, 0.002},
                                              {0.85, -0.149, 0.01},
                                              {0.9, -1.402, 0.02},
                                              {0.95, -6.021, 0.05},
                                              {0.98, -11.47, 0.1}},
                                 .image_rejection_db = 35,  // ideal: 35.4
                                 .alias_rejection_db = 44,  // ideal: 45
                                 .snr_db = 132,
                                 .round_trip_snr_db = 128,
                             }),
                         [](const auto& test_case) {
                             return std::string(test_case.param.preset == Preset::Stream ? "Stream" : "File");
                         });

}  // namespace
}  // namespace vorlane
