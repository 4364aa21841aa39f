/*
 * Identifies an audio file by its opening bytes and stores it as a WAV at a chosen sample rate.
 * `audio_file_kind` recognises FLAC and Ogg Opus signatures and treats everything else, including
 * a file it cannot open, as WAV, so a non-audio file surfaces later as a WAV parse error.
 * `read_audio_file_info` and `store_audio_file_at_rate` both dispatch on that kind, then copy,
 * decode or resample.
 */
#include "audio/codec/audio_file.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "audio/codec/flac.hpp"
#include "audio/codec/ogg_opus.hpp"
#include "audio/codec/opus.hpp"
#include "audio/codec/resample_wav.hpp"
#include "audio/codec/wav_reader.hpp"
#include "base/regular_file.hpp"

namespace vorlane {
namespace {

// An Ogg Opus file opens with an Ogg page whose first packet, at byte 28, is the OpusHead.
constexpr std::string_view kFlacMarker = "fLaC";
constexpr std::string_view kOggMarker = "OggS";
constexpr std::string_view kOpusHeadMarker = "OpusHead";
constexpr size_t kOpusHeadOffset = 28;

bool starts_with(std::string_view bytes, size_t offset, std::string_view marker) {
    // The size check comes first, so a short read, such as a 10-byte file tested for OpusHead at
    // 28, is a mismatch rather than an out-of-range substr.
    return bytes.size() >= offset + marker.size() && bytes.substr(offset, marker.size()) == marker;
}

std::expected<void, std::string> copy_whole(const std::filesystem::path& source, const std::filesystem::path& destination) {
    // Copied beside its name and put in place whole, as the conversions write theirs.
    auto partial = std::filesystem::path(destination.string() + ".part");
    std::error_code ec;
    std::filesystem::copy_file(source, partial, std::filesystem::copy_options::overwrite_existing, ec);
    // The rename runs only after a successful copy; either failure removes the staged file and
    // reports that error code.
    if (!ec) std::filesystem::rename(partial, destination, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return std::unexpected(fmt::format("failed to copy WAV: {}", ec.message()));
    }
    return {};
}

std::expected<void, std::string> store_wav(const std::filesystem::path& source, const std::filesystem::path& destination,
                                           uint32_t rate) {
    auto reader = WavReader::open(source);
    if (!reader) return std::unexpected(fmt::format("invalid WAV file: {}", reader.error()));
    // At the target rate the bytes are copied unchanged, keeping the source's sample format;
    // otherwise the already opened reader feeds the resampler.
    if (reader->format().sample_rate == rate) return copy_whole(source, destination);
    return resample_wav_to_file(*reader, destination, rate);
}

std::expected<void, std::string> store_flac(const std::filesystem::path& source, const std::filesystem::path& destination,
                                            uint32_t rate) {
    auto info = read_flac_info(source);
    if (!info) return std::unexpected(fmt::format("invalid FLAC file: {}", info.error().to_string()));
    if (info->sample_rate == rate) {
        if (auto decoded = decode_flac_to_wav(source, destination); !decoded) return std::unexpected(decoded.error().to_string());
        return {};
    }
    // Decoded at the file's own rate first, then converted: the decoded copy is only scratch.
    const auto scratch = std::filesystem::path(destination.string() + ".decoded.wav");
    auto decoded = decode_flac_to_wav(source, scratch);
    std::expected<void, std::string> stored =
        decoded ? resample_wav_file(scratch, destination, rate) : std::unexpected(decoded.error().to_string());
    std::error_code ignored;
    // Removed whether decoding or resampling succeeded or failed; a removal error is ignored,
    // since `stored` already says whether the store worked.
    std::filesystem::remove(scratch, ignored);
    return stored;
}

}  // namespace

AudioFileKind audio_file_kind(const std::filesystem::path& path) {
    auto fd = open_regular_file(path);
    if (!fd) return AudioFileKind::Wav;
    // Zero-filled and sized to end exactly at the OpusHead marker: 28 + 8 = 36 bytes, enough for
    // all three checks.
    std::array<char, kOpusHeadOffset + kOpusHeadMarker.size()> head{};
    // A single read; a failed read (-1) or an empty file leaves an empty view, so the file falls
    // through to WAV.
    const ssize_t got = ::read(fd->get(), head.data(), head.size());
    const std::string_view bytes(head.data(), got > 0 ? static_cast<size_t>(got) : 0);
    if (starts_with(bytes, 0, kFlacMarker)) return AudioFileKind::Flac;
    // Both the Ogg page marker and the OpusHead at its packet offset must match; an Ogg file
    // carrying another codec is treated as WAV.
    if (starts_with(bytes, 0, kOggMarker) && starts_with(bytes, kOpusHeadOffset, kOpusHeadMarker)) {
        return AudioFileKind::OggOpus;
    }
    return AudioFileKind::Wav;
}

std::expected<AudioFileInfo, std::string> read_audio_file_info(const std::filesystem::path& path) {
    switch (audio_file_kind(path)) {
        case AudioFileKind::Flac: {
            auto info = read_flac_info(path);
            if (!info) return std::unexpected(fmt::format("invalid FLAC file: {}", info.error().to_string()));
            return AudioFileInfo{.sample_rate = info->sample_rate, .channels = info->channels, .frames = info->frames};
        }
        case AudioFileKind::OggOpus: {
            auto info = read_ogg_opus_info(path);
            if (!info) return std::unexpected(fmt::format("invalid Opus file: {}", info.error().to_string()));
            // The rate reported is the fixed Opus decoding rate, not one read from the file.
            return AudioFileInfo{.sample_rate = kOpusSampleRate, .channels = info->channels, .frames = info->frames};
        }
        case AudioFileKind::Wav: break;
    }
    auto reader = WavReader::open(path);
    if (!reader) return std::unexpected(fmt::format("invalid WAV file: {}", reader.error()));
    return AudioFileInfo{.sample_rate = reader->format().sample_rate,
                         .channels = reader->format().channels,
                         .frames = reader->frames()};
}

std::expected<void, std::string> store_audio_file_at_rate(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination, uint32_t rate) {
    switch (audio_file_kind(source)) {
        case AudioFileKind::Flac: return store_flac(source, destination, rate);
        case AudioFileKind::OggOpus: {
            // Ogg Opus is decoded straight to the requested rate in one step, with no scratch
            // file.
            if (auto decoded = decode_ogg_opus_to_wav(source, destination, rate); !decoded) {
                return std::unexpected(decoded.error().to_string());
            }
            return {};
        }
        case AudioFileKind::Wav: break;
    }
    return store_wav(source, destination, rate);
}

}  // namespace vorlane
