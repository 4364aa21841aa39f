/*
 * Reads a WAV file through libsndfile's virtual I/O over a `ByteSource`, which is either a
 * descriptor read with `pread` or a span of memory. `open_from` first walks the RIFF chunk list
 * itself, then opens with libsndfile while holding the shared lock, and records the format and
 * frame count. Every read goes through `checked_count`, which advances `frames_read_` and treats a
 * short read before the declared end as an error. When a read from the file itself fails, the text
 * stored in `io_error` is preferred over libsndfile's message. `Handle` owns both the `SNDFILE`
 * and the descriptor, and its destructor closes them in that order.
 */
#include "audio/codec/wav_reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "audio/codec/sndfile_lock.hpp"
#include "base/os_error.hpp"
#include "base/regular_file.hpp"

namespace vorlane {
namespace {

// The file's bytes, in memory or behind an open descriptor, served to libsndfile through
// its virtual I/O so both kinds of source take the same path.
struct ByteSource {
    // Used only while `fd` is negative.
    std::span<const uint8_t> memory;
    int fd = -1;
    uint64_t size = 0;
    uint64_t position = 0;
    // Set by a failed `pread` and never cleared. It is checked after an open fails and after a
    // short read.
    std::string io_error;

    // Reads at an absolute offset and leaves `position` alone. The count is clamped to the bytes
    // left: with a size of 100, reading 20 bytes at offset 90 returns 10. A `pread` interrupted by
    // EINTR is retried. A return of 0 (end of file) or an error stops the loop, and the bytes read
    // so far are returned.
    size_t read_at(uint64_t offset, void* out, size_t count) {
        if (offset >= size) return 0;
        count = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
        if (fd < 0) {
            std::memcpy(out, memory.data() + offset, count);
            return count;
        }
        size_t done = 0;
        while (done < count) {
            ssize_t n = ::pread(fd, static_cast<uint8_t*>(out) + done, count - done,
                                static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) io_error = fmt::format("cannot read file: {}", os_error_text(errno));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
};

ByteSource& source_of(void* user) { return *static_cast<ByteSource*>(user); }

SF_VIRTUAL_IO virtual_io() {
    SF_VIRTUAL_IO io{};
    // Every callback gets back the `&handle->source` pointer passed to `sf_open_virtual`. That
    // object lives inside the heap `Handle`, so moving a `WavReader` leaves the pointer valid.
    io.get_filelen = [](void* user) -> sf_count_t { return static_cast<sf_count_t>(source_of(user).size); };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto& source = source_of(user);
        sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(source.position)
                          : whence == SEEK_END ? static_cast<sf_count_t>(source.size)
                                               : 0;
        // A seek before the start clamps to 0. A seek past the end is allowed, and reads from
        // there return 0.
        source.position = static_cast<uint64_t>(std::max<sf_count_t>(0, base + offset));
        return static_cast<sf_count_t>(source.position);
    };
    io.read = [](void* out, sf_count_t count, void* user) -> sf_count_t {
        auto& source = source_of(user);
        size_t n = source.read_at(source.position, out, static_cast<size_t>(count));
        source.position += n;
        return static_cast<sf_count_t>(n);
    };
    // Writes are refused because every open is `SFM_READ`.
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) -> sf_count_t { return static_cast<sf_count_t>(source_of(user).position); };
    return io;
}

uint32_t little_endian_u32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// libsndfile shortens a data chunk that runs past the end of the file without a word, which
// would hand back a partial file as if whole; this walks the chunk list to catch that. Other
// header faults are left to libsndfile.
std::optional<std::string> check_riff_structure(ByteSource& source) {
    // An empty source is caught here, before the header read.
    if (source.size == 0) return "the file is empty";
    uint8_t header[12];
    if (source.read_at(0, header, sizeof header) < sizeof header || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        return "not a RIFF/WAVE file";
    }
    uint64_t offset = sizeof header;
    uint8_t chunk[8];
    // The walk stops when fewer than 8 bytes remain for a chunk header. If no data chunk was
    // found, it reports nothing and the rest is left to libsndfile.
    while (source.read_at(offset, chunk, sizeof chunk) == sizeof chunk) {
        uint64_t body = offset + sizeof chunk;
        uint64_t declared = little_endian_u32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // The 8-byte header at `offset` was read in full, so `body` is at most `size`, and the
            // subtraction cannot go below zero.
            uint64_t present = source.size - body;
            if (declared > present) {
                return fmt::format("truncated data chunk: {} bytes declared, {} present", declared, present);
            }
            return std::nullopt;
        }
        // For example, a declared size of 5 moves the next chunk to body + 6. The offsets are
        // 64-bit, so adding 32-bit chunk sizes cannot wrap.
        offset = body + declared + (declared & 1);  // chunks are padded to even sizes
    }
    return std::nullopt;
}

std::optional<uint16_t> integer_bits(int subformat) {
    switch (subformat) {
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return std::nullopt;
    }
}

std::string subformat_name(int subformat) {
    SF_FORMAT_INFO info{};
    info.format = subformat;
    // The fallback shows the code as four hex digits when libsndfile has no name for it.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
        return info.name;
    }
    return fmt::format("0x{:04x}", subformat);
}

}  // namespace

struct WavReader::Handle {
    ByteSource source;
    SF_VIRTUAL_IO io = virtual_io();
    SNDFILE* file = nullptr;

    ~Handle() {
        if (file) sf_close(file);
        if (source.fd >= 0) ::close(source.fd);
    }
};

WavReader::WavReader(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
WavReader::WavReader(WavReader&&) noexcept = default;
WavReader& WavReader::operator=(WavReader&&) noexcept = default;
WavReader::~WavReader() = default;

// The library never sees a file whose data chunk runs short, because the chunk walk runs before
// libsndfile is involved.
std::expected<WavReader, std::string> WavReader::open_from(std::unique_ptr<Handle> handle) {
    if (auto fault = check_riff_structure(handle->source)) {
        // A header that could not be read is the file's fault, not the format's.
        if (!handle->source.io_error.empty()) return std::unexpected(handle->source.io_error);
        return std::unexpected(std::move(*fault));
    }
    SF_INFO info{};
    {
        std::lock_guard lock(sndfile_open_lock());
        // Opens are serialised with the writer's through the same lock, and `sf_strerror(nullptr)`
        // is read before the lock is released.
        handle->file = sf_open_virtual(&handle->io, SFM_READ, &info, &handle->source);
        if (!handle->file) {
            if (!handle->source.io_error.empty()) return std::unexpected(handle->source.io_error);
            return std::unexpected(std::string(sf_strerror(nullptr)));
        }
    }
    int major = info.format & SF_FORMAT_TYPEMASK;
    int subformat = info.format & SF_FORMAT_SUBMASK;
    // Both the plain and the extensible WAV containers are accepted; any other container
    // libsndfile recognises is refused.
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        return std::unexpected(std::string("not a RIFF/WAVE file"));
    }
    // The reader is built before the sample format is checked, so an unsupported format still
    // closes the file and descriptor through `Handle`.
    WavReader reader(std::move(handle));
    if (subformat == SF_FORMAT_FLOAT) {
        reader.format_.bits_per_sample = 32;
        reader.format_.is_float = true;
    } else if (auto bits = integer_bits(subformat)) {
        reader.format_.bits_per_sample = *bits;
    } else {
        return std::unexpected(fmt::format("unsupported sample format: {}", subformat_name(subformat)));
    }
    reader.format_.sample_rate = static_cast<uint32_t>(info.samplerate);
    reader.format_.channels = static_cast<uint16_t>(info.channels);
    reader.frames_ = static_cast<uint64_t>(info.frames);
    return reader;
}

std::expected<WavReader, std::string> WavReader::open(const std::filesystem::path& path) {
    auto handle = std::make_unique<Handle>();
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(fmt::format("cannot read file: {}", file.error()));
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(fmt::format("cannot read file: {}", os_error_text(errno)));
    // From here the descriptor belongs to `Handle`, which closes it. The size is taken from
    // `fstat` at open and is not updated if the file later grows.
    handle->source.fd = file->release();
    handle->source.size = static_cast<uint64_t>(st.st_size);
    return open_from(std::move(handle));
}

std::expected<WavReader, std::string> WavReader::open(std::span<const uint8_t> bytes) {
    auto handle = std::make_unique<Handle>();
    handle->source.memory = bytes;
    handle->source.size = bytes.size();
    return open_from(std::move(handle));
}

// A negative count from libsndfile is counted as 0. A short read counts as an error only while
// declared frames remain. For example, with 1000 frames, 800 already read, and a stereo request of
// 2048 samples, 400 samples come back, `frames_read_` reaches 1000, and the result is 400 with no
// error.
std::expected<size_t, std::string> WavReader::checked_count(int64_t count, size_t requested) {
    size_t got = count > 0 ? static_cast<size_t>(count) : 0;
    frames_read_ += got / format_.channels;
    if (got < requested && frames_read_ < frames_) {
        // When the read fails, a recorded system error comes first, then libsndfile's own error,
        // then a generic message saying where the data ran out.
        if (!handle_->source.io_error.empty()) return std::unexpected(handle_->source.io_error);
        if (sf_error(handle_->file) != SF_ERR_NO_ERROR) return std::unexpected(std::string(sf_strerror(handle_->file)));
        return std::unexpected(fmt::format("sample data ends after {} of {} frames", frames_read_, frames_));
    }
    return got;
}

std::expected<size_t, std::string> WavReader::read_integers(std::span<int32_t> out) {
    sf_count_t count = sf_read_int(handle_->file, out.data(), static_cast<sf_count_t>(out.size()));
    auto got = checked_count(count, out.size());
    if (!got) return got;
    // libsndfile left-justifies every depth in 32 bits; shift back to the stored value.
    const int shift = 32 - format_.bits_per_sample;
    if (shift > 0) {
        for (size_t i = 0; i < *got; ++i) out[i] >>= shift;
    }
    return got;
}

std::expected<size_t, std::string> WavReader::read_floats(std::span<float> out) {
    if (format_.is_float) {
        sf_count_t count = sf_read_float(handle_->file, out.data(), static_cast<sf_count_t>(out.size()));
        return checked_count(count, out.size());
    }
    // Normalised here from the stored integers rather than by libsndfile, so the division is
    // the exact one by a power of two. The piece lives on the stack: the disk thread reads
    // through here and should not allocate.
    std::array<int32_t, 8192> piece;
    // Rounded down to whole frames, so that `read_integers` only ever asks for whole frames. With
    // 3 channels this is 8190 samples.
    const size_t piece_samples = piece.size() / format_.channels * format_.channels;
    // For example, 24-bit data gives 1/8388608. At 32 bits, `1 << 31` still fits in a `uint32_t`.
    const float scale = 1.0f / static_cast<float>(uint32_t{1} << (format_.bits_per_sample - 1));
    size_t done = 0;
    while (done < out.size()) {
        const size_t want = std::min(piece_samples, out.size() - done);
        auto got = read_integers(std::span(piece).first(want));
        if (!got) return got;
        for (size_t i = 0; i < *got; ++i) out[done + i] = static_cast<float>(piece[i]) * scale;
        done += *got;
        // A short count that got past `checked_count` can only mean the declared data has ended.
        if (*got < want) break;  // the end of the data
    }
    return done;
}

void WavReader::seek(uint64_t frame) {
    // The target is clamped to the frame count, and `frames_read_` is set to match so that
    // `checked_count` measures from the new position. The result of `sf_seek` is not checked.
    uint64_t target = std::min(frame, frames_);
    sf_seek(handle_->file, static_cast<sf_count_t>(target), SEEK_SET);
    frames_read_ = target;
}

}  // namespace vorlane
