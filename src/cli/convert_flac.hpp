// Conversion rows for FLAC.
#pragma once

#include <filesystem>

#include "cli/convert.hpp"

namespace vorlane {

// FLAC keeps the WAV's rate and depth (float WAVs become 24-bit), so neither option applies.
int convert_wav_to_flac(const std::filesystem::path& in, const std::filesystem::path& out,
                        const ConvertOptions& options);
int convert_flac_to_wav(const std::filesystem::path& in, const std::filesystem::path& out,
                        const ConvertOptions& options);

}  // namespace vorlane
