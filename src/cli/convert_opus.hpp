// Conversion rows for Ogg Opus and for WAV at another sample rate.
#pragma once

#include <filesystem>

#include "cli/convert.hpp"

namespace vorlane {

// --bitrate, 128000 when absent.
int convert_wav_to_ogg_opus(const std::filesystem::path& in, const std::filesystem::path& out,
                            const ConvertOptions& options);
// --rate, 48000 when absent.
int convert_ogg_opus_to_wav(const std::filesystem::path& in, const std::filesystem::path& out,
                            const ConvertOptions& options);
// --rate is required: the import's conversion, to 32-bit float.
int convert_wav_to_wav(const std::filesystem::path& in, const std::filesystem::path& out,
                       const ConvertOptions& options);

}  // namespace vorlane
