#include "audio/codec/ogg_opus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/codec/file_resampler.hpp"
#include "audio/codec/ogg_packets.hpp"
#include "audio/codec/opus.hpp"
#include "audio/codec/wav_output.hpp"
#include "audio/codec/wav_reader.hpp"

namespace vorlane {
namespace {

constexpr int kSerialNumber = 1;
constexpr std::string_view kVendor = "Vorlane";
constexpr std::string_view kOpusHeadMagic = "OpusHead";
constexpr std::string_view kOpusTagsMagic = "OpusTags";
// Frames read from the WAV at a time; the conversion streams, whatever the file's length.
constexpr size_t kReadFrames = 48000;

void append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append_le(std::vector<uint8_t>& out, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Pre-skip is the encoder's delay, which players drop so that playback lines up with the
// original; a pre-skip of 0 would make every standard player start 6.5 ms late.
std::vector<uint8_t> opus_head_packet(uint8_t channels, uint16_t pre_skip) {
    std::vector<uint8_t> packet;
    append(packet, kOpusHeadMagic);
    packet.push_back(1);  // version
    packet.push_back(channels);
    append_le(packet, pre_skip, 2);
    append_le(packet, kOpusSampleRate, 4);
    append_le(packet, 0, 2);  // output gain
    packet.push_back(0);      // channel mapping family: mono or stereo, no table
    return packet;
}

std::vector<uint8_t> opus_tags_packet() {
    std::vector<uint8_t> packet;
    append(packet, kOpusTagsMagic);
    append_le(packet, static_cast<uint32_t>(kVendor.size()), 4);
    append(packet, kVendor);
    append_le(packet, 0, 4);  // user comments
    return packet;
}

// A file wider than stereo keeps all of its channels in the stereo pair: the even-numbered
// channels are averaged into the left, the odd-numbered into the right.
void mix_to_stereo(std::span<const float> samples, uint16_t channels, std::vector<float>& stereo) {
    const size_t frames = samples.size() / channels;
    const auto left_count = static_cast<float>((channels + 1) / 2);
    const auto right_count = static_cast<float>(channels / 2);
    stereo.resize(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        const float* frame = &samples[f * channels];
        float left = 0.0f;
        float right = 0.0f;
        for (size_t c = 0; c < channels; c += 2) left += frame[c];
        for (size_t c = 1; c < channels; c += 2) right += frame[c];
        stereo[f * 2] = left / left_count;
        stereo[f * 2 + 1] = right / right_count;
    }
}

// Cuts 48 kHz samples into 20 ms frames, encodes them and writes one packet per frame. The
// newest packet is held back until the next one exists, so the last one can end the stream.
class OpusStreamWriter {
public:
    OpusStreamWriter(PendingFile& file, OpusEncoder& encoder)
        : ogg_(file, kSerialNumber),
          encoder_(encoder),
          frame_samples_(kOpusFrameFrames * encoder.channels()),
          packet_(kMaxOpusPacketBytes) {}

    std::expected<void, AudioError> begin() {
        const auto pre_skip = static_cast<uint16_t>(encoder_.lookahead());
        if (auto head = ogg_.write(opus_head_packet(encoder_.channels(), pre_skip), 0, false,
                                   OggPacketWriter::PageEnd::AfterPacket);
            !head) {
            return std::unexpected(AudioError::other(fmt::format("write OpusHead: {}", head.error())));
        }
        return {};
    }

    // Encodes the whole frames of what has gathered; the rest waits for more samples.
    std::expected<void, AudioError> add(std::span<const float> samples) {
        frames_ += samples.size() / encoder_.channels();
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        size_t start = 0;
        for (; start + frame_samples_ <= pending_.size(); start += frame_samples_) {
            if (auto encoded = encode({&pending_[start], frame_samples_}, false); !encoded) return encoded;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(start));
        return {};
    }

    // Follows what is left with silence, enough to carry the take's last samples through the
    // encoder's delay and to fill the last frame, then ends the stream. The final granule
    // position, the take's length plus pre-skip, tells decoders where the take ends.
    std::expected<void, AudioError> finish() {
        if (frames_ == 0) return write_tags(true);  // no audio: the header ends the stream
        const size_t flushed = pending_.size() + encoder_.lookahead() * encoder_.channels();
        pending_.resize((flushed + frame_samples_ - 1) / frame_samples_ * frame_samples_, 0.0f);
        for (size_t start = 0; start < pending_.size(); start += frame_samples_) {
            if (auto encoded = encode({&pending_[start], frame_samples_}, true); !encoded) return encoded;
        }
        held_->granule_position = static_cast<int64_t>(frames_ + encoder_.lookahead());
        return write_held(true);
    }

private:
    struct HeldPacket {
        std::vector<uint8_t> bytes;
        int64_t granule_position;
        bool padded;
    };

    std::expected<void, AudioError> encode(std::span<const float> frame, bool padded) {
        auto bytes = encoder_.encode_frame(frame, packet_);
        if (!bytes) return std::unexpected(bytes.error());
        if (held_) {
            if (auto written = write_held(false); !written) return written;
        } else if (auto tags = write_tags(false); !tags) {
            return tags;
        }
        ++packets_;
        held_ = HeldPacket{{packet_.begin(), packet_.begin() + static_cast<ptrdiff_t>(*bytes)},
                           static_cast<int64_t>(kOpusFrameFrames) * packets_,
                           padded};
        return {};
    }

    std::expected<void, AudioError> write_tags(bool end_of_stream) {
        if (auto tags = ogg_.write(opus_tags_packet(), 0, end_of_stream, OggPacketWriter::PageEnd::AfterPacket);
            !tags) {
            return std::unexpected(AudioError::other(fmt::format("write OpusTags: {}", tags.error())));
        }
        return {};
    }

    std::expected<void, AudioError> write_held(bool end_of_stream) {
        const HeldPacket held = *std::exchange(held_, std::nullopt);
        if (auto written = ogg_.write(held.bytes, held.granule_position, end_of_stream); !written) {
            const std::string_view what = held.padded ? "write final opus packet" : "write opus packet";
            return std::unexpected(AudioError::other(fmt::format("{}: {}", what, written.error())));
        }
        return {};
    }

    OggPacketWriter ogg_;
    OpusEncoder& encoder_;
    size_t frame_samples_;
    std::vector<float> pending_;
    std::vector<uint8_t> packet_;
    std::optional<HeldPacket> held_;
    int64_t packets_ = 0;
    size_t frames_ = 0;  // of the take, at 48 kHz
};

// The decoded 48 kHz samples that belong to the take: the first pre-skip frames, the
// encoder's delay, are dropped, and the newest packet is held back until the next one comes,
// so that the last can be cut where the final granule position says the take ends. That
// granule counts the pre-skip too; one that does not fall within the last packet cannot be
// right, and then every decoded frame is kept.
class TrimmedStream {
public:
    TrimmedStream(uint16_t pre_skip, uint8_t channels) : pre_skip_(pre_skip), channels_(channels) {}

    // Takes one packet's samples; returns those of the packet before it that are kept, valid
    // until the next call.
    std::span<const float> add(std::span<const float> samples, int64_t granule_position) {
        auto kept = release(held_frames());
        released_.swap(held_);  // `kept` now points into `released_`
        held_.assign(samples.begin(), samples.end());
        held_granule_ = granule_position;
        return kept;
    }

    // The last packet's kept samples.
    std::span<const float> finish() {
        uint64_t end = held_frames();
        const auto granule = static_cast<uint64_t>(held_granule_);
        if (held_granule_ >= static_cast<int64_t>(pre_skip_) && granule >= decoded_ && granule - decoded_ <= end) end = granule - decoded_;
        return release(end);
    }

private:
    uint64_t held_frames() const { return held_.size() / channels_; }

    // The held packet's frames before `end` that lie past the pre-skip.
    std::span<const float> release(uint64_t end) {
        const uint64_t skip = decoded_ < pre_skip_ ? std::min<uint64_t>(pre_skip_ - decoded_, end) : 0;
        decoded_ += held_frames();
        return std::span<const float>(held_).subspan(skip * channels_, (end - skip) * channels_);
    }

    uint64_t pre_skip_;
    size_t channels_;
    uint64_t decoded_ = 0;  // frames decoded before the held packet
    std::vector<float> held_;
    std::vector<float> released_;  // what `add` returned last, kept alive for the caller
    int64_t held_granule_ = -1;
};

// What decoding one link's packets needs from its OpusHead.
struct OpusHead {
    uint8_t channels;
    uint16_t pre_skip;
};

// Reads a link's OpusHead packet and skips the OpusTags packet after it.
std::expected<OpusHead, AudioError> read_opus_head(OggPacketReader& reader) {
    auto head = reader.next();
    if (!head || !*head) return std::unexpected(AudioError::other("missing OpusHead packet"));
    const std::span<const uint8_t> head_bytes = (*head)->bytes;
    if (head_bytes.size() < 10 || !std::ranges::equal(head_bytes.first(kOpusHeadMagic.size()), kOpusHeadMagic)) {
        return std::unexpected(AudioError::other("invalid OpusHead packet"));
    }
    // The channel count and pre-skip are read; input rate and gain are not applied.
    const uint8_t channels = head_bytes[9];
    const uint16_t pre_skip = head_bytes.size() >= 12 ? static_cast<uint16_t>(head_bytes[10] | head_bytes[11] << 8) : 0;
    if (channels == 0 || channels > 2) {
        return std::unexpected(AudioError::other(fmt::format("unsupported channel count in OpusHead: {}", channels)));
    }
    // The second packet is taken as OpusTags and skipped unread, even when it is missing or unreadable.
    (void)reader.next();
    return OpusHead{channels, pre_skip};
}

// A link of the other width than the output: a mono link is spread to both sides of a stereo
// output, a stereo link averaged into a mono one.
void match_channels(std::span<const float> samples, uint8_t link_channels, std::vector<float>& out) {
    if (link_channels == 1) {
        out.resize(samples.size() * 2);
        for (size_t f = 0; f < samples.size(); ++f) out[f * 2] = out[f * 2 + 1] = samples[f];
        return;
    }
    out.resize(samples.size() / 2);
    for (size_t f = 0; f < out.size(); ++f) out[f] = (samples[f * 2] + samples[f * 2 + 1]) * 0.5f;
}

}  // namespace

std::expected<void, AudioError> encode_wav_to_ogg_opus(const std::filesystem::path& wav_path,
                                                       const std::filesystem::path& ogg_path, int32_t bitrate) {
    auto source = WavReader::open(wav_path);
    if (!source) return std::unexpected(AudioError::invalid_wav(fmt::format("open WAV: {}", source.error())));
    const uint16_t file_channels = source->format().channels;
    const uint8_t channels = file_channels == 1 ? 1 : 2;
    auto converter = FileResampler::between(source->format().sample_rate, kOpusSampleRate, channels);
    if (!converter) return std::unexpected(converter.error());
    auto encoder = OpusEncoder::create(kOpusSampleRate, channels, bitrate);
    if (!encoder) return std::unexpected(encoder.error());
    auto file = PendingFile::create(ogg_path);
    if (!file) return std::unexpected(AudioError::other(fmt::format("create opus file: {}", file.error())));

    OpusStreamWriter stream(*file, *encoder);
    if (auto begun = stream.begin(); !begun) return begun;
    std::vector<float> block(kReadFrames * file_channels);
    std::vector<float> stereo;
    for (;;) {
        auto read = source->read_floats(block);
        if (!read) return std::unexpected(AudioError::invalid_wav(read.error()));
        if (*read == 0) break;
        std::span<const float> samples(block.data(), *read);
        if (file_channels > 2) {
            mix_to_stereo(samples, file_channels, stereo);
            samples = stereo;
        }
        if (*converter) samples = (*converter)->convert(samples);
        if (auto added = stream.add(samples); !added) return added;
    }
    if (*converter) {
        if (auto added = stream.add((*converter)->finish()); !added) return added;
    }
    if (auto finished = stream.finish(); !finished) return finished;
    if (auto committed = file->commit(); !committed) {
        return std::unexpected(AudioError::other(fmt::format("create opus file: {}", committed.error())));
    }
    return {};
}

std::expected<void, AudioError> decode_ogg_opus_to_wav(const std::filesystem::path& ogg_path,
                                                       const std::filesystem::path& wav_path, uint32_t target_rate) {
    auto reader = OggPacketReader::open(ogg_path);
    if (!reader) return std::unexpected(AudioError::other(fmt::format("open opus file: {}", reader.error())));
    auto head = read_opus_head(*reader);
    if (!head) return std::unexpected(head.error());

    const uint8_t channels = head->channels;
    auto converter = FileResampler::between(kOpusSampleRate, target_rate, channels);
    if (!converter) return std::unexpected(converter.error());
    auto wav = WavOutput::create(wav_path, {.sample_rate = target_rate, .channels = channels, .bits_per_sample = 24});
    if (!wav) return std::unexpected(AudioError::other(fmt::format("create WAV: {}", wav.error())));

    auto store = [&](std::span<const float> samples) -> std::expected<void, AudioError> {
        if (auto written = wav->write_floats(samples); !written) {
            return std::unexpected(AudioError::other(fmt::format("write WAV sample: {}", written.error())));
        }
        return {};
    };
    std::vector<float> matched;
    auto pass_on = [&](std::span<const float> samples, uint8_t link_channels) {
        if (link_channels != channels) {
            match_channels(samples, link_channels, matched);
            samples = matched;
        }
        return store(*converter ? (*converter)->convert(samples) : samples);
    };
    // Each link of a chained file is a stream of its own, with its own header, pre-skip and
    // end; their audio follows one another in the WAV.
    for (;;) {
        auto decoder = OpusDecoder::create(kOpusSampleRate, head->channels);
        if (!decoder) return std::unexpected(decoder.error());
        TrimmedStream stream(head->pre_skip, head->channels);
        std::vector<float> frame(kOpusFrameFrames * head->channels);
        for (;;) {
            auto packet = reader->next();
            if (!packet) return std::unexpected(AudioError::other(fmt::format("read ogg packet: {}", packet.error())));
            if (!*packet) break;
            auto decoded = decoder->decode_frame((*packet)->bytes, frame);
            if (!decoded) return std::unexpected(decoded.error());
            auto kept = stream.add({frame.data(), *decoded}, (*packet)->granule_position);
            if (auto written = pass_on(kept, head->channels); !written) return written;
        }
        if (auto written = pass_on(stream.finish(), head->channels); !written) return written;
        auto more = reader->next_link();
        if (!more) return std::unexpected(AudioError::other(fmt::format("read ogg packet: {}", more.error())));
        if (!*more) break;
        head = read_opus_head(*reader);
        if (!head) return std::unexpected(head.error());
    }
    if (*converter) {
        if (auto written = store((*converter)->finish()); !written) return written;
    }
    if (auto finished = wav->finish(); !finished) {
        return std::unexpected(AudioError::other(fmt::format("finalize WAV: {}", finished.error())));
    }
    return {};
}

std::expected<OggOpusInfo, AudioError> read_ogg_opus_info(const std::filesystem::path& ogg_path) {
    auto reader = OggPacketReader::open(ogg_path);
    if (!reader) return std::unexpected(AudioError::other(fmt::format("open opus file: {}", reader.error())));
    auto head = read_opus_head(*reader);
    if (!head) return std::unexpected(head.error());
    OggOpusInfo info{.channels = head->channels, .frames = 0};
    for (;;) {
        int64_t last_granule = 0;
        for (;;) {
            auto packet = reader->next();
            if (!packet) return std::unexpected(AudioError::other(fmt::format("read ogg packet: {}", packet.error())));
            if (!*packet) break;
            if ((*packet)->granule_position >= 0) last_granule = (*packet)->granule_position;
        }
        if (last_granule > head->pre_skip) info.frames += static_cast<uint64_t>(last_granule - head->pre_skip);
        auto more = reader->next_link();
        if (!more) return std::unexpected(AudioError::other(fmt::format("read ogg packet: {}", more.error())));
        if (!*more) break;
        head = read_opus_head(*reader);
        if (!head) return std::unexpected(head.error());
    }
    return info;
}

}  // namespace vorlane
