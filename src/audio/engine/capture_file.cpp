/*
 * Keeps a take's raw float samples in an append-only file while it is recorded, and later turns
 * them into a WAV take. `create` makes the file for a new recording and `append` adds each batch;
 * `open` reopens a file left by an interrupted recording. `write_take` streams the samples back in
 * chunks through `TakeFileWriter`, adding or cutting frames at the head, and deletes the file once
 * the take is finished. `find_captures` finds leftover files by the naming of `capture_path_for`,
 * which it also uses to check each name.
 */
#include "audio/engine/capture_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "audio/codec/wav_writer.hpp"

namespace vorlane {
namespace {

// Reads errno, so it must run before any other call can overwrite it.
std::string errno_text() { return std::system_category().message(errno); }

}  // namespace

std::filesystem::path capture_path_for(const std::filesystem::path& take_path, uint32_t sample_rate,
                                       uint16_t channels) {
    // The capture sits beside its take: "/rec/abc.wav" at 48000 Hz stereo gives
    // "/rec/abc.capture-48000Hz-2ch.f32".
    auto name = fmt::format("{}.capture-{}Hz-{}ch.f32", take_path.stem().string(), sample_rate, channels);
    return take_path.parent_path() / name;
}

std::vector<FoundCapture> find_captures(const std::filesystem::path& dir) {
    std::vector<FoundCapture> found;
    std::error_code error;
    // A read error ends the scan, and the entries found before it are still returned.
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        // "{stem}.capture-{rate}Hz-{channels}ch.f32"; any other spelling is not ours.
        std::string name = it->path().filename().string();
        auto at = name.rfind(".capture-");
        if (at == std::string::npos) continue;
        unsigned rate = 0, channels = 0;
        // Mono and stereo are the only channel counts accepted.
        if (std::sscanf(name.c_str() + at, ".capture-%uHz-%uch.f32", &rate, &channels) != 2 || rate == 0 ||
            channels == 0 || channels > 2) {
            continue;
        }
        std::string stem = name.substr(0, at);
        // sscanf ignores text after ".f32" and accepts spellings such as leading zeros, so the
        // name is rebuilt from the parsed values and must match exactly.
        if (capture_path_for(dir / (stem + ".wav"), rate, static_cast<uint16_t>(channels)) != it->path()) continue;
        found.push_back({it->path(), std::move(stem), rate, static_cast<uint16_t>(channels)});
    }
    // Directory order is unspecified; sorting by path gives the same order on every scan.
    std::ranges::sort(found, {}, &FoundCapture::path);
    return found;
}

std::expected<CaptureFile, AudioError> CaptureFile::create(std::filesystem::path path, uint16_t channels) {
    // O_EXCL makes creation fail if the file exists, so an earlier capture is never appended to or
    // truncated; O_APPEND puts each write at the end.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(AudioError::other(fmt::format("failed to create capture file: {}", errno_text())));
    return CaptureFile(std::move(path), std::move(fd), channels);
}

std::expected<CaptureFile, AudioError> CaptureFile::open(std::filesystem::path path, uint16_t channels) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return std::unexpected(AudioError::other(fmt::format("failed to open capture file: {}", errno_text())));
    }
    CaptureFile capture(std::move(path), std::move(fd), channels);
    // Rounded down to whole frames: a stereo file of 20 bytes gives 4 samples, and its last 4
    // bytes are ignored.
    capture.samples_ = static_cast<uint64_t>(info.st_size) / (sizeof(float) * channels) * channels;
    return capture;
}

std::expected<void, AudioError> CaptureFile::append(std::span<const float> samples) {
    auto bytes = std::as_bytes(samples);
    // write may take only part of the bytes; the loop continues from where it stopped, and retries
    // when a signal interrupted it.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            auto error = AudioError::other(fmt::format("failed to write capture file: {}", errno_text()));
            // A write the disk cut short still put its first frames on it; they count, and
            // the take keeps them. A frame cut in two is left out.
            samples_ += (samples.size_bytes() - bytes.size()) / sizeof(float);
            // Example: stereo with 100 samples before and 12 bytes written in this call; 3 samples
            // make 103, and dropping the split frame leaves 102.
            samples_ -= samples_ % channels_;
            return std::unexpected(std::move(error));
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    samples_ += samples.size();
    return {};
}

std::expected<void, AudioError> CaptureFile::write_take(const std::filesystem::path& take_path, uint32_t sample_rate,
                                                        uint64_t head_trim, uint64_t head_pad) {
    auto take = TakeFileWriter::create(take_path, sample_rate, channels_);
    if (!take) return std::unexpected(std::move(take.error()));

    // A few thousand frames at a time, whole frames per piece.
    std::array<float, 8192> chunk;
    // Rounded down to whole frames, so no piece splits a frame.
    const size_t chunk_samples = chunk.size() / channels_ * channels_;
    chunk.fill(0.0f);
    // Silence comes first, from the zeroed chunk: a stereo pad of 10000 frames goes out as 8192,
    // 8192 and 3616 samples.
    for (uint64_t left = head_pad * channels_; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk_samples));
        if (auto written = take->append(std::span(chunk).first(n)); !written) return written;
        left -= n;
    }
    // A trim longer than the capture leaves only the pad.
    uint64_t offset = std::min(head_trim, frames()) * channels_;
    while (offset < samples_) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(samples_ - offset, chunk_samples));
        ssize_t got = ::pread(fd_.get(), chunk.data(), n * sizeof(float), static_cast<off_t>(offset * sizeof(float)));
        if (got < 0 && errno == EINTR) continue;
        // End of file, or a read that ends inside a frame, means the file holds fewer samples than
        // were counted.
        if (got <= 0 || static_cast<size_t>(got) % (sizeof(float) * channels_) != 0) {
            auto cause = got < 0 ? errno_text() : std::string("the file is shorter than what was written");
            return std::unexpected(AudioError::other(fmt::format("failed to read capture file: {}", cause)));
        }
        size_t read = static_cast<size_t>(got) / sizeof(float);
        if (auto written = take->append(std::span(chunk).first(read)); !written) return written;
        offset += read;
    }
    // Finishing puts the take on the disk before it appears at its path.
    if (auto finished = take->finish(); !finished) return finished;
    // Only a finished take lets the capture go; every earlier return leaves the file on disk.
    remove();
    return {};
}

void CaptureFile::remove() {
    // The descriptor is closed before the file is deleted.
    fd_ = UniqueFd();
    std::error_code ignored;  // a leftover capture only costs disk space
    std::filesystem::remove(path_, ignored);
}

}  // namespace vorlane
