/*
 * Converts the samples a WavReader has left to another rate and writes them as a 32-bit float WAV.
 * It reads fixed-size blocks, passes each through the converter when `between` yields one, writes
 * the converter's `finish` tail, and then finishes the output. Each failing stage returns its own
 * message. `resample_wav_file` opens a path and hands the reader to `resample_wav_to_file`, which
 * wraps `write_wav_at_rate` in log lines.
 */
#include "audio/codec/resample_wav.hpp"

#include <fmt/format.h>

#include <vector>

#include "audio/codec/file_resampler.hpp"
#include "audio/codec/wav_output.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

// Frames per read. The block holds this many frames of every channel, so memory stays one block
// however long the file is.
constexpr size_t kBlockFrames = 48000;

// Open and read failures both go through the invalid-WAV error text under one prefix.
std::string read_error(const std::string& cause) {
    return fmt::format("failed to read WAV: {}", AudioError::invalid_wav(cause).to_string());
}

}  // namespace

std::expected<uint64_t, std::string> write_wav_at_rate(WavReader& source, const std::filesystem::path& destination,
                                                       uint32_t target_rate) {
    const uint16_t channels = source.format().channels;
    auto converter = FileResampler::between(source.format().sample_rate, target_rate, channels);
    if (!converter) return std::unexpected(converter.error().to_string());
    auto output = WavOutput::create(
        destination, {.sample_rate = target_rate, .channels = channels, .bits_per_sample = 32, .is_float = true});
    if (!output) return std::unexpected(fmt::format("failed to create WAV: {}", output.error()));

    uint64_t frames_out = 0;
    // Every write, converted or not, is counted here in whole frames, so the returned count
    // includes the converter's tail.
    auto write = [&](std::span<const float> samples) -> std::expected<void, std::string> {
        if (auto written = output->write_floats(samples); !written) {
            return std::unexpected(fmt::format("failed to write sample: {}", written.error()));
        }
        frames_out += samples.size() / channels;
        return {};
    };
    std::vector<float> block(kBlockFrames * channels);
    for (;;) {
        auto read = source.read_floats(block);
        // `*read` is a sample count and becomes the span's length; 0 means the source is
        // exhausted.
        if (!read) return std::unexpected(read_error(read.error()));
        if (*read == 0) break;
        std::span<const float> samples(block.data(), *read);
        // With no converter the block is written exactly as read.
        if (*converter) samples = (*converter)->convert(samples);
        if (auto written = write(samples); !written) return std::unexpected(written.error());
    }
    // The converter's `finish` output holds the samples it still has inside, so it must be written
    // before the output is finished.
    if (*converter) {
        if (auto written = write((*converter)->finish()); !written) return std::unexpected(written.error());
    }
    if (auto finished = output->finish(); !finished) {
        return std::unexpected(fmt::format("failed to finalize WAV: {}", finished.error()));
    }
    return frames_out;
}

std::expected<void, std::string> resample_wav_file(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination, uint32_t target_rate) {
    auto input = WavReader::open(source);
    if (!input) return std::unexpected(read_error(input.error()));
    return resample_wav_to_file(*input, destination, target_rate);
}

std::expected<void, std::string> resample_wav_to_file(WavReader& source, const std::filesystem::path& destination,
                                                      uint32_t target_rate) {
    log("[import] resampling {}Hz → {}Hz ({} channels, {} frames)", source.format().sample_rate, target_rate,
        source.format().channels, source.frames());
    auto frames = write_wav_at_rate(source, destination, target_rate);
    if (!frames) return std::unexpected(frames.error());
    log("[import] resampled to {} frames", *frames);
    return {};
}

}  // namespace vorlane
