// Rate conversion of a WAV file, as imports do for a file recorded at another rate than the
// project's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vorlane {

// Writes `source` converted to `target_rate` (file preset converter) as a 32-bit float WAV with
// the source's channels. The destination appears only when complete.
std::expected<void, std::string> resample_wav_file(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination, uint32_t target_rate);

}  // namespace vorlane
