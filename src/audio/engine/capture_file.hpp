// The samples of a take being recorded, appended to a file in the recording folder as
// they arrive, so memory stays bounded whatever the length and captured audio survives a
// crash of the application.
//
// The file holds raw interleaved 32-bit floats (little-endian) with no header: appending
// never rewrites anything already written, a crash leaves every appended sample readable,
// and the take is made from the exact captured values. Its name carries the format, e.g.
// "{take id}.capture-48000Hz-2ch.f32", so the take of an interrupted recording can be
// written from it later without anything else.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/codec/audio_error.hpp"
#include "base/unique_fd.hpp"

namespace vorlane {

// Where the capture of the take at `take_path` lives while it is recorded.
std::filesystem::path capture_path_for(const std::filesystem::path& take_path, uint32_t sample_rate,
                                       uint16_t channels);

// A capture file found in a recording folder, with the format its name carries.
struct FoundCapture {
    std::filesystem::path path;
    std::string take_stem;  // the take's file name without ".wav"
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
};

// The files of `dir` named as `capture_path_for` names them, in name order; none when the
// folder cannot be read.
std::vector<FoundCapture> find_captures(const std::filesystem::path& dir);

class CaptureFile {
public:
    // Errors are `Other` "failed to create capture file: {}".
    static std::expected<CaptureFile, AudioError> create(std::filesystem::path path, uint16_t channels);
    // A capture left behind by a recording that never stopped, for writing its take. A
    // last frame cut short by the interruption is left out. Errors are `Other` "failed to
    // open capture file: {}".
    static std::expected<CaptureFile, AudioError> open(std::filesystem::path path, uint16_t channels);

    const std::filesystem::path& path() const { return path_; }
    uint64_t frames() const { return samples_ / channels_; }
    uint16_t channels() const { return channels_; }

    // Interleaved whole frames; errors are `Other` "failed to write capture file: {}".
    // After an error the file keeps what was written before it, and `frames` counts the
    // whole frames of that, so the take can still be written from them.
    std::expected<void, AudioError> append(std::span<const float> samples);

    // Writes the 24-bit take at `take_path` (through `TakeFileWriter`, so the bytes are those
    // `WavWriter::finish_trimmed` gives for the same samples): `head_pad` frames of silence,
    // then the captured frames after the first `head_trim`. The take is flushed to the disk
    // before this returns. On success the capture file is removed; on failure it stays.
    std::expected<void, AudioError> write_take(const std::filesystem::path& take_path, uint32_t sample_rate,
                                               uint64_t head_trim, uint64_t head_pad);

    // Deletes the capture file (a recording that never started).
    void remove();

private:
    CaptureFile(std::filesystem::path path, UniqueFd fd, uint16_t channels)
        : path_(std::move(path)), fd_(std::move(fd)), channels_(channels) {}

    std::filesystem::path path_;
    UniqueFd fd_;
    uint16_t channels_;
    uint64_t samples_ = 0;
};

}  // namespace vorlane
