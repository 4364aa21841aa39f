#include "audio/codec/wav.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "audio/codec/wav_reader.hpp"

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

struct Bins {
    uint64_t frames;
    double frames_per_bin;

    Bins(uint64_t frame_count, size_t num_bins)
        : frames(frame_count),
          frames_per_bin(std::max(static_cast<double>(frame_count) / static_cast<double>(num_bins), 1.0)) {}

    // [start, end) of bin i; empty when the bins outnumber the frames.
    std::pair<uint64_t, uint64_t> range(size_t i) const {
        uint64_t start = to_frame(static_cast<double>(i) * frames_per_bin);
        uint64_t end = std::min(to_frame(static_cast<double>(i + 1) * frames_per_bin), frames);
        return {start, std::max(start, end)};
    }
};

std::expected<WavFile, AudioError> load_all(std::expected<WavReader, std::string> reader) {
    if (!reader) return std::unexpected(AudioError::invalid_wav(reader.error()));
    WavFile wav;
    wav.sample_rate = reader->format().sample_rate;
    wav.channels = reader->format().channels;
    // The reader has checked the data against the file's size, so this is bounded by it.
    wav.samples.resize(reader->frames() * wav.channels);
    if (auto read = reader->read_floats(wav.samples); !read) {
        return std::unexpected(AudioError::invalid_wav(read.error()));
    }
    return wav;
}

}  // namespace

// Streamed from the file rather than copied into memory first: the same samples and errors
// without holding the file's bytes next to its floats.
std::expected<WavFile, AudioError> WavFile::load(const std::filesystem::path& path) {
    return load_all(WavReader::open(path));
}

std::expected<WavFile, AudioError> WavFile::load_from_bytes(std::span<const uint8_t> bytes) {
    return load_all(WavReader::open(bytes));
}

std::vector<float> WavFile::peak_data(size_t num_bins) const {
    if (num_bins == 0 || samples.empty()) return {};
    uint64_t frames = channels == 0 ? 0 : samples.size() / channels;
    std::vector<float> peaks(num_bins, 0.0f);
    if (frames == 0) return peaks;
    Bins bins(frames, num_bins);
    for (size_t i = 0; i < num_bins; ++i) {
        auto [start, end] = bins.range(i);
        // Every channel of a frame counts, so a bin is one contiguous run of samples.
        const float* first = samples.data() + start * channels;
        const float* last = samples.data() + end * channels;
        int32_t peak = 0;
        for (const float* s = first; s != last; ++s) peak = std::max(peak, magnitude_bits(*s));
        peaks[i] = from_magnitude_bits(peak);
    }
    return peaks;
}

std::pair<std::vector<float>, std::vector<float>> WavFile::peak_data_stereo(size_t num_bins) const {
    if (num_bins == 0 || samples.empty()) return {};
    uint64_t frames = channels == 0 ? 0 : samples.size() / channels;
    std::vector<float> left(num_bins, 0.0f);
    std::vector<float> right(num_bins, 0.0f);
    if (frames == 0) return {std::move(left), std::move(right)};
    Bins bins(frames, num_bins);
    const size_t right_channel = channels > 1 ? 1 : 0;
    for (size_t i = 0; i < num_bins; ++i) {
        auto [start, end] = bins.range(i);
        int32_t peak_l = 0;
        int32_t peak_r = 0;
        for (uint64_t f = start; f < end; ++f) {
            const float* frame = samples.data() + f * channels;
            peak_l = std::max(peak_l, magnitude_bits(frame[0]));
            peak_r = std::max(peak_r, magnitude_bits(frame[right_channel]));
        }
        left[i] = from_magnitude_bits(peak_l);
        right[i] = from_magnitude_bits(peak_r);
    }
    return {std::move(left), std::move(right)};
}

std::expected<WavFileMetadata, AudioError> WavFileMetadata::load(const std::filesystem::path& path, size_t num_bins) {
    auto wav = WavFile::load(path);
    if (!wav) return std::unexpected(std::move(wav.error()));
    WavFileMetadata metadata;
    metadata.peaks = wav->peak_data(num_bins);
    std::tie(metadata.peaks_l, metadata.peaks_r) = wav->peak_data_stereo(num_bins);
    metadata.duration_frames = wav->channels == 0 ? 0 : wav->samples.size() / wav->channels;
    metadata.sample_rate = wav->sample_rate;
    metadata.channels = wav->channels;
    return metadata;
}

}  // namespace vorlane
