/*
 * Holds the FLAC rows of the convert table. Each rejects --rate or --bitrate with a message
 * through conversion_status, then runs the codec and maps its AudioError to exit status 1, or
 * returns 0 on success.
 */
#include "cli/convert_flac.hpp"

#include "audio/codec/flac.hpp"

namespace vorlane {
namespace {

std::optional<std::string> options_error(const ConvertOptions& options) {
    if (options.rate) return "--rate does not apply: FLAC keeps the WAV's sample rate";
    if (options.bitrate) return "--bitrate applies only to Ogg Opus output";
    return std::nullopt;
}

int status_of(const std::expected<void, AudioError>& result) {
    // A failed result's AudioError text is printed on standard error by conversion_status.
    return conversion_status(result ? std::nullopt : std::optional(result.error().to_string()));
}

}  // namespace

int convert_wav_to_flac(const std::filesystem::path& in, const std::filesystem::path& out,
                        const ConvertOptions& options) {
    if (auto error = options_error(options)) return conversion_status(error);
    return status_of(encode_wav_to_flac(in, out));
}

int convert_flac_to_wav(const std::filesystem::path& in, const std::filesystem::path& out,
                        const ConvertOptions& options) {
    if (auto error = options_error(options)) return conversion_status(error);
    return status_of(decode_flac_to_wav(in, out));
}

}  // namespace vorlane
