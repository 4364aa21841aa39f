// Rate conversion of a WAV file, as imports do for a file recorded at another rate than the
// project's, and as the engine does for a file it is asked to play at another rate.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "audio/codec/wav_reader.hpp"

namespace vorlane {

// Writes the samples `source` has left, converted to `target_rate` (file preset converter,
// timing and length kept: see `FileResampler`), as a 32-bit float WAV with the source's
// channels. The destination appears only when complete. Answers the frames written; logs nothing.
std::expected<uint64_t, std::string> write_wav_at_rate(WavReader& source, const std::filesystem::path& destination,
                                                       uint32_t target_rate);

// The import's conversion: opens `source` and writes it at `target_rate`, with a log line
// before and after.
std::expected<void, std::string> resample_wav_file(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination, uint32_t target_rate);
// The same for a WAV already open (one given as bytes).
std::expected<void, std::string> resample_wav_to_file(WavReader& source, const std::filesystem::path& destination,
                                                      uint32_t target_rate);

}  // namespace vorlane
