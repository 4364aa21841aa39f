/*
 * Holds the Ogg Opus rows and the WAV-to-WAV row of the convert table. Each first rejects the
 * option that has no meaning for its direction and fills an absent one with its default. It then
 * turns the codec's result into an exit status through conversion_status. Only the WAV-to-WAV row
 * requires an option.
 */
#include "cli/convert_opus.hpp"

#include "audio/codec/ogg_opus.hpp"
#include "audio/codec/opus.hpp"
#include "audio/codec/resample_wav.hpp"

namespace vorlane {
namespace {

constexpr int32_t kDefaultBitrate = 128000;

}  // namespace

int convert_wav_to_ogg_opus(const std::filesystem::path& in, const std::filesystem::path& out,
                            const ConvertOptions& options) {
    if (options.rate) return conversion_status("--rate does not apply: Ogg Opus is always 48000 Hz");
    auto encoded = encode_wav_to_ogg_opus(in, out, options.bitrate.value_or(kDefaultBitrate));
    return conversion_status(encoded ? std::nullopt : std::optional(encoded.error().to_string()));
}

int convert_ogg_opus_to_wav(const std::filesystem::path& in, const std::filesystem::path& out,
                            const ConvertOptions& options) {
    if (options.bitrate) return conversion_status("--bitrate applies only to Ogg Opus output");
    // Without --rate the WAV is written at kOpusSampleRate.
    auto decoded = decode_ogg_opus_to_wav(in, out, options.rate.value_or(kOpusSampleRate));
    return conversion_status(decoded ? std::nullopt : std::optional(decoded.error().to_string()));
}

int convert_wav_to_wav(const std::filesystem::path& in, const std::filesystem::path& out,
                       const ConvertOptions& options) {
    if (options.bitrate) return conversion_status("--bitrate applies only to Ogg Opus output");
    if (!options.rate) return conversion_status("--rate is required to convert a WAV to WAV");
    auto converted = resample_wav_file(in, out, *options.rate);
    // resample_wav_file reports its failure as a plain string, so no to_string call is needed,
    // unlike the AudioError of the codecs.
    return conversion_status(converted ? std::nullopt : std::optional(converted.error()));
}

}  // namespace vorlane
