/*
 * `TakeFileWriter` wraps a 24-bit `WavOutput` and prefixes each error with the stage it came from:
 * creating, writing or finalizing. `WavWriter::finish_trimmed` streams a take held in memory
 * through one of these writers, after dropping the leading frames, and returns the path.
 */
#include "audio/codec/wav_writer.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vorlane {

std::expected<TakeFileWriter, AudioError> TakeFileWriter::create(const std::filesystem::path& path,
                                                                 uint32_t sample_rate, uint16_t channels) {
    // Fixing the depth at 24 bits makes `write_floats` take the `to_pcm24` path, which is the only
    // integer depth it accepts.
    auto file = WavOutput::create(path, {.sample_rate = sample_rate, .channels = channels, .bits_per_sample = 24});
    if (!file) return std::unexpected(AudioError::other(fmt::format("failed to create WAV: {}", file.error())));
    return TakeFileWriter(std::move(*file));
}

std::expected<void, AudioError> TakeFileWriter::append(std::span<const float> samples) {
    if (auto written = file_.write_floats(samples); !written) {
        return std::unexpected(AudioError::other(fmt::format("WAV write error: {}", written.error())));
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
    if (auto written = file->append(std::span(samples).subspan(skip)); !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (auto finished = file->finish(); !finished) return std::unexpected(std::move(finished.error()));
    return path.string();
}

}  // namespace vorlane
