#include "audio/codec/wav.hpp"

#include <algorithm>
#include <limits>

#include "audio/codec/overview_peaks.hpp"
#include "audio/codec/wav_reader.hpp"

namespace vorlane {
namespace {

// Samples per block when peaks are read from a file: 32 KB of floats, which stay in cache
// between being read and being folded.
constexpr size_t kBlockSamples = 8192;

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

// One pass over the samples in memory, as a single block.
OverviewPeaks peaks_of(const WavFile& wav, size_t num_bins) {
    const uint64_t frames = wav.channels == 0 ? 0 : wav.samples.size() / wav.channels;
    OverviewPeaks peaks(frames, wav.channels, num_bins);
    peaks.add(wav.samples);
    return peaks;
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
    return peaks_of(*this, num_bins).all();
}

std::pair<std::vector<float>, std::vector<float>> WavFile::peak_data_stereo(size_t num_bins) const {
    if (num_bins == 0 || samples.empty()) return {};
    auto peaks = peaks_of(*this, num_bins);
    return {peaks.left(), peaks.right()};
}

// The file is read a block at a time and each block folded into the peaks, so memory stays
// that of one block however long the take; the values and errors are those of loading the
// whole file and computing the peaks from it.
std::expected<WavFileMetadata, AudioError> WavFileMetadata::load(const std::filesystem::path& path, size_t num_bins) {
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(AudioError::invalid_wav(reader.error()));
    const uint16_t channels = reader->format().channels;
    const uint64_t frames = reader->frames();
    OverviewPeaks peaks(frames, channels, num_bins);
    std::vector<float> block(std::max<size_t>(kBlockSamples / channels, 1) * channels);
    for (;;) {
        auto read = reader->read_floats(block);
        if (!read) return std::unexpected(AudioError::invalid_wav(read.error()));
        if (*read == 0) break;
        peaks.add(std::span(block).first(*read));
    }
    WavFileMetadata metadata;
    // As `peak_data`: no samples, no peaks.
    if (num_bins != 0 && frames != 0) {
        metadata.peaks = peaks.all();
        metadata.peaks_l = peaks.left();
        metadata.peaks_r = peaks.right();
    }
    metadata.duration_frames = frames;
    metadata.sample_rate = reader->format().sample_rate;
    metadata.channels = channels;
    return metadata;
}

uint64_t duration_ms(uint64_t frames, uint32_t sample_rate) {
    if (sample_rate == 0) return 0;
    double ms = static_cast<double>(frames) / sample_rate * 1000.0;
    if (!(ms > 0.0)) return 0;
    if (ms >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ms);
}

}  // namespace vorlane
