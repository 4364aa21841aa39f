// A seeded pseudo-random sequence of samples that a 24-bit take stores exactly, so every
// sample of a recording can be checked against what was fed in, at any position, without
// replaying the sequence from its start.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::test {

class Pcm24Sequence {
public:
    explicit Pcm24Sequence(uint64_t seed) : seed_(seed) {}

    // The 24-bit value of interleaved sample `n`, in [-2^21, 2^21): well inside full scale,
    // so the float of `sample` lands on it however the writer rounds.
    int32_t value(uint64_t n) const {
        uint64_t z = seed_ + (n + 1) * 0x9e3779b97f4a7c15ull;  // splitmix64
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return static_cast<int32_t>(z >> 42) - (1 << 21);
    }

    // The float a recording receives for sample `n`: half a step beyond the value, away
    // from zero, so that truncating writers and rounding writers both store the value.
    float sample(uint64_t n) const {
        const int32_t v = value(n);
        return static_cast<float>((v + std::copysign(0.5, v)) / 8388607.0);
    }

    // `count` interleaved samples from sample `first` on.
    void fill(std::vector<float>& out, uint64_t first, size_t count) const {
        out.resize(count);
        for (size_t i = 0; i < count; ++i) out[i] = sample(first + i);
    }

private:
    uint64_t seed_;
};

struct SequenceCheck {
    uint64_t samples = 0;     // samples read from the file
    uint64_t mismatches = 0;  // samples that differ from the sequence
    std::optional<uint64_t> first_mismatch;  // interleaved index in the file
    std::string error;        // set when the file could not be read
};

// Reads a 24-bit WAV in blocks (never the whole file at once) and compares its sample i
// with the sequence's sample `first + i`.
inline SequenceCheck check_sequence(const std::filesystem::path& path, const Pcm24Sequence& sequence,
                                    uint64_t first) {
    SequenceCheck check;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        check.error = sf_strerror(nullptr);
        return check;
    }
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_24) check.error = "not 24-bit PCM";
    std::vector<int> block(65536 * static_cast<size_t>(info.channels));
    for (;;) {
        const auto frames = sf_readf_int(file, block.data(), 65536);
        if (frames <= 0) break;
        const auto count = static_cast<size_t>(frames) * static_cast<size_t>(info.channels);
        for (size_t i = 0; i < count; ++i) {
            if (block[i] / 256 != sequence.value(first + check.samples + i)) {  // sndfile gives 24 bits << 8
                if (!check.first_mismatch) check.first_mismatch = check.samples + i;
                ++check.mismatches;
            }
        }
        check.samples += count;
    }
    sf_close(file);
    return check;
}

}  // namespace vorlane::test
