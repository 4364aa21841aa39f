/*
 * Converts a WAV file to a 32-bit float WAV at another rate. It reads blocks of 48000 frames from
 * a WavSource and passes them through a FileResampler when `between` supplies one. The result goes
 * to a WavOutput. Any early return destroys that output before `finish`, and its staged temporary
 * file is removed.
 */
#include "audio/resample_wav.hpp"

#include <fmt/format.h>

#include <vector>

#include "audio/file_resampler.hpp"
#include "audio/log.hpp"
#include "audio/wav_output.hpp"
#include "audio/wav_source.hpp"

namespace vorlane {
namespace {

constexpr size_t kBlockFrames = 48000;

// Produces messages such as "failed to read WAV: invalid WAV file: <cause>", with the cause
// wrapped in the InvalidWav text.
std::string read_error(const std::string& cause) {
    return fmt::format("failed to read WAV: {}", AudioError::invalid_wav(cause).to_string());
}

}  // namespace

std::expected<void, std::string> resample_wav_file(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination, uint32_t target_rate) {
    auto input = WavSource::open(source);
    if (!input) return std::unexpected(read_error(input.error()));
    const uint16_t channels = input->channels();
    log("[import] resampling {}Hz → {}Hz ({} channels, {} frames)", input->sample_rate(), target_rate, channels,
        input->frames());
    auto converter = FileResampler::between(input->sample_rate(), target_rate, channels);
    if (!converter) return std::unexpected(converter.error().to_string());
    auto output = WavOutput::create(destination, WavSampleFormat::Float32, channels, target_rate);
    if (!output) return std::unexpected(fmt::format("failed to create WAV: {}", output.error()));

    uint64_t frames_out = 0;
    auto write = [&](std::span<const float> samples) -> std::expected<void, std::string> {
        if (auto written = output->write(samples); !written) {
            return std::unexpected(fmt::format("failed to write sample: {}", written.error()));
        }
        // Counts the frames actually written, which after conversion differ from the frames read.
        frames_out += samples.size() / channels;
        return {};
    };
    std::vector<float> block(kBlockFrames * channels);
    for (;;) {
        auto frames = input->read(block);
        if (!frames) return std::unexpected(read_error(frames.error()));
        if (*frames == 0) break;
        std::span<const float> samples(block.data(), *frames * channels);
        // With no converter, each block is written exactly as it was read.
        if (*converter) samples = (*converter)->convert(samples);
        if (auto written = write(samples); !written) return written;
    }
    if (*converter) {
        // The samples that the converter's finish returns come after every block's output, so they
        // are written last.
        if (auto written = write((*converter)->finish()); !written) return written;
    }
    if (auto finished = output->finish(); !finished) {
        return std::unexpected(fmt::format("failed to finalize WAV: {}", finished.error()));
    }
    log("[import] resampled to {} frames", frames_out);
    return {};
}

}  // namespace vorlane
