// Measures a sample-rate converter run as a command, so different converters are measured the
// same way: it writes test tones, runs the command on each and fits sines to what comes out.
// The fits leave amplitude and phase free, so a converter's delay does not count against it.
//
//   resample_quality DIR 'COMMAND'    COMMAND uses {in}, {out} and {rate}
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Every gain and rejection figure is measured against this input amplitude.
constexpr double kAmplitude = 0.5;

std::vector<float> tone(size_t frames, double frequency, double rate) {
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    }
    return samples;
}

void write(const std::string& path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

std::vector<float> read(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;  // channel 0 only is used: the tones are mono
}

// Writes a 2 s tone at the input rate `from`, replaces every occurrence of each placeholder in the
// command, runs it, and returns the output path.
std::string run(const std::string& dir, std::string command, const std::string& name, double frequency,
                int from, int to) {
    const std::string in = dir + "/" + name + ".wav";
    const std::string out = dir + "/" + name + ".out.wav";
    write(in, tone(2 * size_t(from), frequency, from), from);
    for (auto [key, value] : {std::pair{"{in}", in}, {"{out}", out}, {"{rate}", std::to_string(to)}}) {
        for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, std::string(key).size(), value);
    }
    // The command's stderr is discarded; a nonzero exit status stops the program.
    if (std::system((command + " 2>/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return out;
}

struct Fit {
    std::vector<double> amplitudes;
    double residual_rms;
};

// Least-squares fit of sines at the given frequencies over the middle second.
Fit fit(const std::vector<float>& y, std::vector<double> frequencies, double rate) {
    // Fits only the middle second (samples 24000 to 71999 at 48 kHz), away from the converter's
    // start-up and tail. Each frequency has two unknowns, a sine and a cosine weight.
    const size_t first = size_t(rate / 2), end = size_t(rate * 1.5), n = 2 * frequencies.size();
    auto basis = [&](size_t f, size_t i) {
        const double phase = 2 * std::numbers::pi * frequencies[i / 2] / rate * double(f);
        return i % 2 == 0 ? std::sin(phase) : std::cos(phase);
    };
    // Augmented normal equations: n rows of basis products, with the basis-times-signal products
    // in the last column.
    std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
    for (size_t f = first; f < end; ++f) {
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) m[i][j] += basis(f, i) * basis(f, j);
            m[i][n] += basis(f, i) * y[f];
        }
    }
    // Gauss–Jordan elimination without pivoting clears every off-diagonal entry. Row c is already
    // zero left of column c, so each update starts at column c.
    for (size_t c = 0; c < n; ++c) {
        for (size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double k = m[r][c] / m[c][c];
            for (size_t k2 = c; k2 <= n; ++k2) m[r][k2] -= k * m[c][k2];
        }
    }
    Fit result{{}, 0.0};
    std::vector<double> coefficients(n);
    for (size_t i = 0; i < n; ++i) coefficients[i] = m[i][n] / m[i][i];
    // sin and cos weights of 0.3 and 0.4 give amplitude 0.5 whatever the phase.
    for (size_t i = 0; i < n; i += 2) result.amplitudes.push_back(std::hypot(coefficients[i], coefficients[i + 1]));
    double residual = 0.0;
    for (size_t f = first; f < end; ++f) {
        double fitted = 0.0;
        for (size_t i = 0; i < n; ++i) fitted += coefficients[i] * basis(f, i);
        residual += (y[f] - fitted) * (y[f] - fitted);
    }
    // The RMS of everything the fitted sines do not explain: noise, distortion and other tones.
    result.residual_rms = std::sqrt(residual / double(end - first));
    return result;
}

// A ratio of 0.5 gives about −6.02 dB.
double db(double ratio) { return 20 * std::log10(ratio); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: resample_quality DIR 'COMMAND with {in} {out} {rate}'\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string command = argv[2];

    std::printf("passband (44.1 -> 48 kHz), gain at a fraction of 22050 Hz:");
    // Fractions of the 44.1 kHz Nyquist frequency; for example, 0.9 is 19845 Hz.
    for (double fraction : {0.05, 0.5, 0.8, 0.85, 0.9, 0.95}) {
        const double f = fraction * 22050;
        const auto out = read(run(dir, command, "gain", f, 44100, 48000));
        std::printf("  %.2f: %.3f dB", fraction, db(fit(out, {f}, 48000).amplitudes[0] / kAmplitude));
    }
    std::printf("\n");

    // A 20947.5 Hz input images at 44100 − 20947.5 = 23152.5 Hz, below the 24 kHz output Nyquist.
    // Both are fitted together, and the second amplitude is the image.
    const double near_nyquist = 0.95 * 22050;
    const auto imaged = fit(read(run(dir, command, "image", near_nyquist, 44100, 48000)),
                            {near_nyquist, 44100 - near_nyquist}, 48000);
    std::printf("image rejection (44.1 -> 48 kHz, image at %.0f Hz): %.1f dB\n", 44100 - near_nyquist,
                -db(imaged.amplitudes[1] / kAmplitude));

    // 23814 Hz is valid at 48 kHz but above 44.1 kHz's Nyquist frequency. Any output power in the
    // middle second (samples 22050 to 66149) counts as leakage, and RMS × √2 gives the equivalent
    // sine amplitude.
    const double above = 1.08 * 22050;
    const auto aliased = read(run(dir, command, "alias", above, 48000, 44100));
    double power = 0.0;
    for (size_t i = 22050; i < 66150; ++i) power += double(aliased[i]) * aliased[i];
    std::printf("stopband rejection (48 -> 44.1 kHz, tone at %.0f Hz): %.1f dB\n", above,
                -db(std::sqrt(power / 44100) * std::numbers::sqrt2 / kAmplitude));

    // A sine's RMS is its amplitude over √2, compared with the residual RMS.
    const auto sine = fit(read(run(dir, command, "sine", 1000, 44100, 48000)), {1000}, 48000);
    std::printf("SNR of a 1 kHz sine (44.1 -> 48 kHz): %.1f dB\n",
                db(sine.amplitudes[0] / std::numbers::sqrt2 / sine.residual_rms));
    return 0;
}
