/*
 * Converts whole files between WAV and FLAC through libFLAC's C++ stream and file classes.
 * Encoding reads the WAV through `PlanarSource`, which splits interleaved samples into one int32
 * array per channel, and hands them to `FileEncoder`; its write callback buffers output that runs
 * on in order and writes straight to the current position when libFLAC seeks. That output goes
 * into a `PendingFile`, committed only after `finish` and `flush` both succeed. Decoding checks
 * the fLaC marker and hands the open `FILE` to `WavDecoder`. It reads the metadata first, then
 * creates the WAV from STREAMINFO and decodes the frames into it, checking the first fault the
 * callbacks recorded after each processing call. `read_flac_info` reads STREAMINFO alone.
 */
#include "audio/codec/flac.hpp"

#include <FLAC++/decoder.h>
#include <FLAC++/encoder.h>
#include <FLAC/metadata.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/codec/pcm.hpp"
#include "audio/codec/wav_output.hpp"
#include "audio/codec/wav_reader.hpp"
#include "base/os_error.hpp"
#include "base/pending_file.hpp"
#include "base/regular_file.hpp"

namespace vorlane {
namespace {

// Fixed encoder block size; `kChunkFrames` reads four blocks at a time, 16384 frames.
constexpr uint32_t kBlockSize = 4096;
// Samples per channel read from the WAV and handed to the encoder at a time.
constexpr size_t kChunkFrames = 4 * kBlockSize;

// libFLAC names its states like "FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE";
// the words after `prefix` read well enough: "invalid sample rate".
std::string words(const char* name, std::string_view prefix) {
    std::string_view text(name);
    // A name without the prefix is kept whole, still lowercased and with underscores turned to
    // spaces.
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    std::string out(text);
    for (char& c : out) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Hands the encoded stream to a file through a large buffer. libFLAC seeks back at the end
// to complete STREAMINFO.
class FileEncoder : public FLAC::Encoder::Stream {
public:
    // Reserving the flush threshold up front lets in-order writes fill the buffer without
    // reallocating until one write carries it past 1 MiB.
    explicit FileEncoder(int fd) : fd_(fd) { buffer_.reserve(kBufferBytes); }

    // Holds the OS text of the first failed `pwrite`; when it is not empty, `encoder_failure`
    // reports it instead of the encoder state.
    std::string sink_error;

    // `buffer_start_` is the file offset of `buffer_[0]`, so after a successful write the empty
    // buffer begins where those bytes ended. On failure the buffer is kept and false is returned.
    // It must run after `finish`, because bytes gathered since the last 1 MiB flush are still only
    // in memory.
    bool flush() {
        if (!buffer_.empty() && !write_at(buffer_start_, buffer_)) return false;
        buffer_start_ += buffer_.size();
        buffer_.clear();
        return true;
    }

protected:
    FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t count, uint32_t,
                                                  uint32_t) override {
        std::span<const uint8_t> bytes(buffer, count);
        // Bytes are buffered only when they continue exactly at the buffer's end, e.g. 100
        // buffered bytes from offset 0 and `position_` 100. After a seek back, the buffer is
        // flushed first, so its bytes are in the file before the out-of-place write lands, and a
        // later flush cannot overwrite that write.
        if (position_ == buffer_start_ + buffer_.size()) {
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
            if (buffer_.size() >= kBufferBytes && !flush()) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        } else if (!flush() || !write_at(position_, bytes)) {
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        position_ += count;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    // A seek only moves `position_`; the next write callback sees the mismatch with the buffer's
    // end and writes directly.
    FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override {
        position_ = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override {
        *offset = position_;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

private:
    // 1 MiB flush threshold.
    static constexpr size_t kBufferBytes = size_t{1} << 20;

    // Loops over partial writes and retries on EINTR. `pwrite` leaves the descriptor's own offset
    // alone, so all position tracking lives in `position_` and `buffer_start_`.
    bool write_at(uint64_t offset, std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                sink_error = os_error_text(errno);
                return false;
            }
            bytes = bytes.subspan(static_cast<size_t>(n));
            offset += static_cast<uint64_t>(n);
        }
        return true;
    }

    int fd_;
    std::vector<uint8_t> buffer_;
    // File offset at which `buffer_[0]` will be written.
    uint64_t buffer_start_ = 0;
    // Offset libFLAC believes it writes at; it moves with each write and with each seek.
    uint64_t position_ = 0;
};

AudioError encoder_failure(const FileEncoder& encoder) {
    if (!encoder.sink_error.empty()) {
        return AudioError::other(fmt::format("FLAC write to sink: {}", encoder.sink_error));
    }
    return AudioError::other(
        fmt::format("FLAC encode error: {}", words(encoder.get_state().as_cstring(), "FLAC__STREAM_ENCODER_")));
}

// The WAV's samples in pieces, as the integers the FLAC stream stores, one array per
// channel: libFLAC copies planar input straight in, interleaved input one sample at a time.
class PlanarSource {
public:
    // `channels_` is declared before the buffers, so it is set before they are sized from it.
    // `pointers_` stays valid because the per-channel arrays are never resized.
    explicit PlanarSource(WavReader& reader)
        : reader_(reader), channels_(reader.format().channels), interleaved_(kChunkFrames * channels_),
          planar_(channels_, std::vector<int32_t>(kChunkFrames)) {
        for (auto& channel : planar_) pointers_.push_back(channel.data());
    }

    // Frames read into `channels()`; 0 at the end.
    std::expected<size_t, std::string> read() {
        // The readers return interleaved samples, not frames: 32768 stereo samples make 16384
        // frames.
        auto got = reader_.format().is_float ? read_floats() : reader_.read_integers(interleaved_);
        if (!got) return got;
        size_t frames = *got / channels_;
        for (size_t c = 0; c < channels_; ++c) {
            int32_t* out = planar_[c].data();
            for (size_t i = 0; i < frames; ++i) out[i] = interleaved_[i * channels_ + c];
        }
        return frames;
    }

    // Points into `planar_`, whose arrays never resize, so the pointers hold for the life of the
    // source.
    const FLAC__int32* const* channels() const { return pointers_.data(); }

private:
    // Float WAVs are turned into 24-bit integers, matching the 24 bits `encode_wav_to_flac` sets
    // for them.
    std::expected<size_t, std::string> read_floats() {
        floats_.resize(interleaved_.size());
        auto got = reader_.read_floats(floats_);
        if (got) {
            std::transform(floats_.begin(), floats_.begin() + static_cast<ptrdiff_t>(*got), interleaved_.begin(),
                           to_pcm24);
        }
        return got;
    }

    WavReader& reader_;
    size_t channels_;
    std::vector<int32_t> interleaved_;
    std::vector<float> floats_;
    std::vector<std::vector<int32_t>> planar_;
    std::vector<const FLAC__int32*> pointers_;
};

}  // namespace

std::expected<void, AudioError> encode_wav_to_flac(const std::filesystem::path& wav_path,
                                                   const std::filesystem::path& flac_path) {
    auto reader = WavReader::open(wav_path);
    if (!reader) return std::unexpected(AudioError::invalid_wav(fmt::format("open WAV: {}", reader.error())));
    const WavFormat format = reader->format();
    // Float input is encoded at 24 bits to match `to_pcm24`; integer input keeps the WAV's depth.
    const uint32_t bits = format.is_float ? 24 : format.bits_per_sample;

    // Encoded straight into a temporary sibling that replaces the FLAC path only once the
    // stream is complete, so a failure leaves nothing there.
    auto file = PendingFile::create(flac_path);
    if (!file) return std::unexpected(AudioError::other(fmt::format("write FLAC file: {}", file.error())));

    // The encoder writes through the pending file's descriptor; it is declared after `file`, so it
    // is destroyed first.
    FileEncoder encoder(file->fd());
    encoder.set_channels(format.channels);
    encoder.set_bits_per_sample(bits);
    encoder.set_sample_rate(format.sample_rate);
    encoder.set_blocksize(kBlockSize);
    // The streamable subset stops at 24 bits; 32-bit integer WAVs still deserve a lossless master.
    encoder.set_streamable_subset(bits <= 24);
    // ENCODER_ERROR means the detail is in the encoder state, so `encoder_failure` reports it; any
    // other status is turned into words as a settings problem.
    if (auto status = encoder.init(); status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return std::unexpected(encoder_failure(encoder));
        return std::unexpected(AudioError::other(fmt::format(
            "FLAC config verify: {}", words(FLAC__StreamEncoderInitStatusString[status],
                                             "FLAC__STREAM_ENCODER_INIT_STATUS_"))));
    }

    PlanarSource source(*reader);
    for (;;) {
        auto frames = source.read();
        // Read failures are blamed on the WAV (`InvalidWav`), unlike encoder and sink failures.
        if (!frames) return std::unexpected(AudioError::invalid_wav(frames.error()));
        if (*frames == 0) break;
        // At most `kChunkFrames` frames per call, so the cast to 32 bits never truncates.
        if (!encoder.process(source.channels(), static_cast<uint32_t>(*frames))) {
            return std::unexpected(encoder_failure(encoder));
        }
    }
    // `finish` may write the last frames and seek back; only then does `flush` move what remains
    // buffered to the file. Swapping them would lose the tail.
    if (!encoder.finish() || !encoder.flush()) return std::unexpected(encoder_failure(encoder));
    if (auto committed = file->commit(); !committed) {
        return std::unexpected(AudioError::other(fmt::format("write FLAC file: {}", committed.error())));
    }
    return {};
}

namespace {

// Statuses listed here get hand-written text; any other status falls back to its libFLAC name in
// words.
std::string decoder_error_text(FLAC__StreamDecoderErrorStatus status) {
    switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost frame sync (damaged data)";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "corrupt frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "frame CRC mismatch (damaged data)";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "unparseable stream";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "corrupt metadata block";
    }
    return words(FLAC__StreamDecoderErrorStatusString[status], "FLAC__STREAM_DECODER_ERROR_STATUS_");
}

// Decodes frame by frame into a WAV writer, stopping at the first fault: libFLAC would
// otherwise skip damaged frames or fill them with silence and carry on.
class WavDecoder : public FLAC::Decoder::File {
public:
    // Only the first fault is kept: `fail_open` and `error_callback` never overwrite it. The
    // caller checks it after each `process_*` call.
    std::optional<AudioError> failure;
    std::optional<FLAC__StreamMetadata_StreamInfo> stream_info;
    // Set by `decode_flac_to_wav` after the metadata and before frames are decoded;
    // `write_callback` uses it and `stream_info` unchecked.
    std::optional<WavOutput> wav;
    uint64_t frames_written = 0;

    // Chooses between "open FLAC" and "read FLAC block" for decoder errors; cleared once the
    // metadata has been read.
    bool reading_metadata = true;

protected:
    // STREAMINFO always arrives here; Vorbis comments come only because `decode_flac_to_wav` asks
    // for them. A second block of either kind is a failure, noticed after metadata processing
    // returns.
    void metadata_callback(const FLAC__StreamMetadata* block) override {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
            if (stream_info) fail_open("encountered second streaminfo block");
            stream_info = block->data.stream_info;
        } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            if (seen_vorbis_comment_) fail_open("encountered second Vorbis comment block");
            seen_vorbis_comment_ = true;
        }
    }

    void error_callback(FLAC__StreamDecoderErrorStatus status) override {
        if (reading_metadata) {
            fail_open(decoder_error_text(status));
        } else if (!failure) {
            failure = AudioError::other(fmt::format("read FLAC block: {}", decoder_error_text(status)));
        }
    }

    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override {
        // After the first fault every later frame aborts decoding.
        if (failure) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const auto& header = frame->header;
        // Every frame must match the WAV being written, or samples would land in the wrong channels.
        if (header.channels != stream_info->channels || header.bits_per_sample != stream_info->bits_per_sample) {
            failure = AudioError::other(fmt::format(
                "read FLAC block: frame of {} channels at {} bits in a stream of {} channels at {} bits",
                header.channels, header.bits_per_sample, stream_info->channels, stream_info->bits_per_sample));
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Frames past the declared length are dropped: with 10000 declared, 8192 written and a
        // 4096-frame block, only 1808 are kept. `frames_written` never exceeds the total, so the
        // subtraction cannot wrap.
        uint64_t frames = header.blocksize;
        if (stream_info->total_samples != 0) {
            frames = std::min<uint64_t>(frames, stream_info->total_samples - frames_written);
        }
        const uint32_t channels = header.channels;
        interleaved_.resize(static_cast<size_t>(frames) * channels);
        for (uint32_t c = 0; c < channels; ++c) {
            const FLAC__int32* in = buffer[c];
            for (size_t i = 0; i < frames; ++i) interleaved_[i * channels + c] = in[i];
        }
        if (auto written = wav->write_integers(interleaved_); !written) {
            failure = AudioError::other(fmt::format("write WAV sample: {}", written.error()));
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        frames_written += frames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

private:
    void fail_open(std::string text) {
        if (!failure) failure = AudioError::other(fmt::format("open FLAC: {}", text));
    }

    bool seen_vorbis_comment_ = false;
    std::vector<int32_t> interleaved_;
};

std::string state_text(const WavDecoder& decoder) {
    if (decoder.get_state() == FLAC__STREAM_DECODER_END_OF_STREAM) return "unexpected end of file";
    return words(decoder.get_state().as_cstring(), "FLAC__STREAM_DECODER_");
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// libFLAC would scan any file for a FLAC marker and skip an ID3 tag before it; a stream that
// does not start with the marker is not ours to decode. The file is left rewound.
std::optional<std::string> check_marker(std::FILE* file) {
    // A short file reads fewer than four bytes. A 3-byte file "ID3" still gets the ID3 message,
    // and anything shorter gets "marker is missing".
    char marker[4] = {};
    size_t got = std::fread(marker, 1, sizeof marker, file);
    // The rewind happens on every path past a read error, so the decoder starts from byte 0.
    if (std::ferror(file) || std::fseek(file, 0, SEEK_SET) != 0) return os_error_text(errno);
    if (got == sizeof marker && std::memcmp(marker, "fLaC", 4) == 0) return std::nullopt;
    if (got >= 3 && std::memcmp(marker, "ID3", 3) == 0) {
        return "stream starts with an ID3 tag instead of the FLAC marker";
    }
    return "not a FLAC stream: the fLaC marker is missing";
}

}  // namespace

std::expected<void, AudioError> decode_flac_to_wav(const std::filesystem::path& flac_path,
                                                   const std::filesystem::path& wav_path) {
    auto open_error = [](const std::string& text) {
        return std::unexpected(AudioError::other(fmt::format("open FLAC: {}", text)));
    };
    auto fd = open_regular_file(flac_path);
    if (!fd) return open_error(fd.error());
    std::unique_ptr<std::FILE, CloseFile> file(::fdopen(fd->get(), "rb"));
    if (!file) return open_error(os_error_text(errno));
    // Released only once `fdopen` succeeded; before that, the descriptor's owner closes it on
    // failure.
    fd->release();
    if (auto fault = check_marker(file.get())) return open_error(*fault);

    WavDecoder decoder;
    // Asked for only so that `metadata_callback` can refuse a second Vorbis comment block.
    decoder.set_metadata_respond(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    // The decoder owns the file from here and closes it, whether or not it starts.
    if (auto status = decoder.init(file.release()); status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return open_error(words(FLAC__StreamDecoderInitStatusString[status], "FLAC__STREAM_DECODER_INIT_STATUS_"));
    }
    bool metadata_read = decoder.process_until_end_of_metadata();
    // A recorded fault is reported before the generic result, so its specific text wins over the
    // decoder state.
    if (decoder.failure) return std::unexpected(std::move(*decoder.failure));
    if (!metadata_read) return open_error(state_text(decoder));
    if (!decoder.stream_info) return open_error("streaminfo block missing");
    decoder.reading_metadata = false;

    const auto& info = *decoder.stream_info;
    // The WAV has the stream's own rate, channels and depth; samples go in as integers without
    // scaling.
    auto wav = WavOutput::create(wav_path, {.sample_rate = info.sample_rate,
                                            .channels = static_cast<uint16_t>(info.channels),
                                            .bits_per_sample = static_cast<uint16_t>(info.bits_per_sample)});
    if (!wav) return std::unexpected(AudioError::other(fmt::format("create WAV: {}", wav.error())));
    decoder.wav = std::move(*wav);

    bool decoded = decoder.process_until_end_of_stream();
    if (decoder.failure) return std::unexpected(std::move(*decoder.failure));
    if (!decoded) return std::unexpected(AudioError::other(fmt::format("read FLAC block: {}", state_text(decoder))));
    // libFLAC ends quietly where a file was cut short; a partial take is not a success.
    if (info.total_samples != 0 && decoder.frames_written < info.total_samples) {
        return std::unexpected(AudioError::other(fmt::format("read FLAC block: stream ends after {} of {} samples",
                                                             decoder.frames_written, info.total_samples)));
    }
    // Finishing the WAV is what makes it appear, so any earlier return leaves no WAV.
    if (auto finished = decoder.wav->finish(); !finished) {
        return std::unexpected(AudioError::other(fmt::format("finalize WAV: {}", finished.error())));
    }
    return {};
}

std::expected<FlacInfo, AudioError> read_flac_info(const std::filesystem::path& flac_path) {
    auto open_error = [](const std::string& text) {
        return std::unexpected(AudioError::other(fmt::format("open FLAC: {}", text)));
    };
    // libFLAC opens the path itself: a FIFO or a folder is refused before it could wait on one.
    if (auto fd = open_regular_file(flac_path); !fd) return open_error(fd.error());
    FLAC__StreamMetadata stream_info;
    if (!FLAC__metadata_get_streaminfo(flac_path.c_str(), &stream_info)) return open_error("not a FLAC stream");
    const auto& info = stream_info.data.stream_info;
    // `frames` passes STREAMINFO's `total_samples` on, including 0 when the length was unknown.
    return FlacInfo{.sample_rate = info.sample_rate,
                    .channels = static_cast<uint16_t>(info.channels),
                    .frames = info.total_samples};
}

}  // namespace vorlane
