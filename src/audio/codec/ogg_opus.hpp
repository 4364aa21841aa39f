// WAV takes to Ogg Opus files and back: the compressed proxy that is uploaded, and its decoding
// after download. Opus runs at 48 kHz in 20 ms frames; other rates are converted on the way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "audio/codec/audio_error.hpp"

namespace vorlane {

// Writes one Opus stream (serial 1, vendor "Vorlane", no comments) with one 20 ms frame per
// packet, the encoder's delay as pre-skip and granule positions counting every encoded
// sample. The take is followed by silence that carries its end through the encoder's delay
// and fills the last frame; the last packet ends the stream, its granule position the take's
// length plus pre-skip. A mono WAV gives a mono stream; anything wider, a stereo one.
std::expected<void, AudioError> encode_wav_to_ogg_opus(const std::filesystem::path& wav_path,
                                                       const std::filesystem::path& ogg_path, int32_t bitrate);

// Decodes every audio packet of the file's Opus stream into a 24-bit WAV at `target_rate`,
// without the first pre-skip samples (the encoder's delay) and without what follows the end
// the last granule position gives, when that lies within the last packet. A chained file's
// links are decoded that way one after another, each by its own header; the WAV has the first
// link's channel count, and a link of the other width is spread or averaged to it.
std::expected<void, AudioError> decode_ogg_opus_to_wav(const std::filesystem::path& ogg_path,
                                                       const std::filesystem::path& wav_path, uint32_t target_rate);

// The channels of the first link and the length of the audio in 48 kHz frames: for each link,
// its last granule position less its pre-skip. Reads the packets without decoding them.
struct OggOpusInfo {
    uint8_t channels = 0;
    uint64_t frames = 0;
};
std::expected<OggOpusInfo, AudioError> read_ogg_opus_info(const std::filesystem::path& ogg_path);

}  // namespace vorlane
