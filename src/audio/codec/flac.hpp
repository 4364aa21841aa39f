// Lossless take masters: WAV to FLAC and FLAC to WAV, whole files at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "audio/codec/audio_error.hpp"

namespace vorlane {

// Integer WAVs keep their depth and sample values; 32-bit float WAVs become 24-bit (see
// `to_pcm24`). Encoder defaults with a fixed block size of 4096. The stream is encoded into
// a temporary file that takes the FLAC path only when complete. Errors: `InvalidWav`
// "open WAV: {}" or the reader's description; `Other` "FLAC config verify: {}",
// "FLAC encode error: {}", "FLAC write to sink: {}" (writing the encoded stream), and
// "write FLAC file: {}" (creating the file or putting it in place).
std::expected<void, AudioError> encode_wav_to_flac(const std::filesystem::path& wav_path,
                                                   const std::filesystem::path& flac_path);

// Integer PCM at the stream's depth, no more samples per channel than STREAMINFO declares
// (all of them when it declares 0). The WAV appears only when the whole stream decoded.
// Errors are `Other`: "open FLAC: {}", "create WAV: {}", "read FLAC block: {}",
// "write WAV sample: {}", "finalize WAV: {}".
std::expected<void, AudioError> decode_flac_to_wav(const std::filesystem::path& flac_path,
                                                   const std::filesystem::path& wav_path);

// What the STREAMINFO block declares; `frames` is 0 where the encoder did not know the length.
struct FlacInfo {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    uint64_t frames = 0;
};
// Reads the metadata only. Error: `Other` "open FLAC: {}".
std::expected<FlacInfo, AudioError> read_flac_info(const std::filesystem::path& flac_path);

}  // namespace vorlane
