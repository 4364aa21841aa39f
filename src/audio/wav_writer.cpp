/*
 * Writes takes as 24-bit integer PCM WAV files. TakeFileWriter wraps PcmWavWriter and converts
 * float samples in bounded chunks. WavWriter::finish_trimmed uses it to write its buffered samples
 * minus a leading trim. Each error from the writer is wrapped into AudioError with a short prefix.
 */
#include "audio/wav_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "audio/pcm.hpp"

namespace vorlane {

std::expected<TakeFileWriter, AudioError> TakeFileWriter::create(const std::filesystem::path& path,
                                                                 uint32_t sample_rate, uint16_t channels) {
    auto file = PcmWavWriter::create(path, sample_rate, channels, 24);
    if (!file) return std::unexpected(AudioError::other(fmt::format("failed to create WAV: {}", file.error())));
    return TakeFileWriter(std::move(*file));
}

std::expected<void, AudioError> TakeFileWriter::append(std::span<const float> samples) {
    // A fixed 8192-sample stack buffer converts any length without a heap allocation; a
    // 20000-sample span goes out as 8192, 8192 and 3616.
    std::array<int32_t, 8192> chunk;
    while (!samples.empty()) {
        size_t n = std::min(samples.size(), chunk.size());
        std::transform(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(n), chunk.begin(), to_pcm24);
        if (auto written = file_.append(std::span(chunk).first(n)); !written) {
            return std::unexpected(AudioError::other(fmt::format("WAV write error: {}", written.error())));
        }
        samples = samples.subspan(n);
    }
    return {};
}

std::expected<void, AudioError> TakeFileWriter::finish() {
    if (auto finished = file_.finish(); !finished) {
        return std::unexpected(AudioError::other(fmt::format("WAV finalize error: {}", finished.error())));
    }
    return {};
}

std::expected<std::string, AudioError> WavWriter::finish_trimmed(uint64_t trim_frames) const {
    auto file = TakeFileWriter::create(path, sample_rate, channels);
    if (!file) return std::unexpected(std::move(file.error()));
    // Compared before multiplying so a huge trim cannot wrap around.
    size_t skip = trim_frames >= samples.size() ? samples.size()
                                                : std::min<size_t>(samples.size(), trim_frames * channels);
    // With 2 channels and 10 samples, a trim of 2 frames skips 4 samples and writes 6; a trim of 5
    // frames or more skips all 10 and writes no frames.
    if (auto written = file->append(std::span(samples).subspan(skip)); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // Finish runs even when the trim skipped every sample.
    if (auto finished = file->finish(); !finished) return std::unexpected(std::move(finished.error()));
    return path.string();
}

}  // namespace vorlane
