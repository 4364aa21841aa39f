#include "audio/engine/rate_match.hpp"

#include <fmt/format.h>

#include "audio/codec/file_resampler.hpp"
#include "audio/codec/resample_wav.hpp"
#include "audio/codec/wav_reader.hpp"
#include "audio/engine/disk_stream.hpp"
#include "base/log.hpp"

namespace fs = std::filesystem;

namespace vorlane {
namespace {

// The copy matches a source of this time and shape. The time is the one a source changed
// since the conversion would no longer have; the header guards against a file that only
// looks like the copy.
bool copy_is_current(const fs::path& copy, fs::file_time_type source_time, uint32_t rate, uint16_t channels,
                     uint64_t frames) {
    std::error_code error;
    if (fs::last_write_time(copy, error) != source_time || error) return false;
    auto header = WavReader::open(copy);
    return header && header->format().sample_rate == rate && header->format().channels == channels &&
           header->frames() == frames;
}

}  // namespace

fs::path rate_matched_path(const fs::path& source, uint32_t rate) {
    return source.parent_path() / fmt::format(".{}.{}Hz.wav", source.filename().string(), rate);
}

std::expected<fs::path, AudioError> rate_matched_file(const fs::path& source, uint32_t rate) {
    auto reader = WavReader::open(source);
    if (!reader) {
        auto error = classify_wav_open_error(reader.error());
        if (error.stage == WavOpenStage::File) {
            return std::unexpected(AudioError::other(fmt::format("open WAV: {}", error.text)));
        }
        return std::unexpected(AudioError::invalid_wav(fmt::format("read WAV header: {}", error.text)));
    }
    const uint32_t source_rate = reader->format().sample_rate;
    if (source_rate == rate) return source;

    auto failed = [&](const std::string& cause) {
        return std::unexpected(
            AudioError::other(fmt::format("convert {} from {} Hz to {} Hz: {}", source.string(), source_rate, rate, cause)));
    };
    std::error_code error;
    const auto source_time = fs::last_write_time(source, error);
    if (error) return failed(error.message());
    const fs::path copy = rate_matched_path(source, rate);
    const uint64_t frames = converted_frames(reader->frames(), source_rate, rate);
    if (copy_is_current(copy, source_time, rate, reader->format().channels, frames)) {
        log("[engine] {} is at {} Hz: playing its copy converted to {} Hz, {}", source.string(), source_rate, rate,
            copy.string());
        return copy;
    }
    auto written = write_wav_at_rate(*reader, copy, rate);
    if (!written) return failed(written.error());
    // A copy left without the source's time is complete all the same; the next load only
    // converts it again.
    fs::last_write_time(copy, source_time, error);
    log("[engine] {} is at {} Hz: converted to {} Hz as {} ({} frames)", source.string(), source_rate, rate,
        copy.string(), *written);
    return copy;
}

}  // namespace vorlane
