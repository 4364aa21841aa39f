// WAV takes to Ogg Opus files and back: the compressed proxy that is uploaded, and its decoding
// after download. Opus runs at 48 kHz in 20 ms frames; other rates are converted on the way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "audio/types.hpp"

namespace vorlane {

// Writes one Opus stream (serial 1, vendor "Vorlane", no comments) with one 20 ms frame per
// packet and granule positions counting every encoded sample; the last frame is padded with
// silence and ends the stream. A mono WAV gives a mono stream; anything wider, a stereo one.
std::expected<void, AudioError> encode_wav_to_ogg_opus(const std::filesystem::path& wav_path,
                                                       const std::filesystem::path& ogg_path, int32_t bitrate);

// Decodes every audio packet of the file's Opus stream, the encoder's delay and the last
// frame's padding included, into a 24-bit WAV at `target_rate`.
std::expected<void, AudioError> decode_ogg_opus_to_wav(const std::filesystem::path& ogg_path,
                                                       const std::filesystem::path& wav_path, uint32_t target_rate);

}  // namespace vorlane
