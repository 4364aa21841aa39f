// Audio files a musician brings in from elsewhere: WAV, FLAC or Ogg Opus, told apart by their
// first bytes rather than their names.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vorlane {

enum class AudioFileKind { Wav, Flac, OggOpus };

// Anything that is neither FLAC nor Ogg Opus (or cannot be read) counts as WAV, so that the
// WAV reader words why it is refused.
AudioFileKind audio_file_kind(const std::filesystem::path& path);

// For Ogg Opus, the rate is the 48 kHz it decodes at and `frames` counts at that rate.
struct AudioFileInfo {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    uint64_t frames = 0;
};
// Errors: "invalid WAV file: {}", "invalid FLAC file: {}", "invalid Opus file: {}".
std::expected<AudioFileInfo, std::string> read_audio_file_info(const std::filesystem::path& path);

// Writes the audio of `source` at `rate` as a WAV at `destination`, which appears only when
// complete. The errors are those of `read_audio_file_info` for a file that cannot be read, and
// the decoder's or converter's texts.
std::expected<void, std::string> store_audio_file_at_rate(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination, uint32_t rate);

}  // namespace vorlane
