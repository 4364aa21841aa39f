#include "audio/engine/recording_drain.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <system_error>

#include "base/disk_space.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

constexpr size_t kChunkSamples = 4096;

// Room kept beyond the 24-bit samples of the take: its header, the silence the alignment
// may put before the first captured frame (up to half a beat: 1 MiB holds over two
// seconds of stereo), and the file system's rounding.
constexpr uint64_t kTakeSlackBytes = 1 << 20;

// The take is written next to its capture when the recording stops, 3 bytes for each
// captured sample (float in the capture, 24-bit in the take): a chunk goes to the capture
// only when, after it, the disk still holds the take of everything captured.
bool take_still_fits(const CaptureFile& file, size_t chunk_samples) {
    auto available = available_disk_bytes(file.path().parent_path());
    if (!available) return true;  // no statistics: the write itself will tell
    uint64_t samples = file.frames() * file.channels() + chunk_samples;
    return *available >= chunk_samples * sizeof(float) + samples * 3 + kTakeSlackBytes;
}

}  // namespace

std::expected<std::unique_ptr<RecordingDrain>, AudioError> RecordingDrain::start(RingConsumer ring, CaptureFile file) {
    std::unique_ptr<RecordingDrain> drain(new RecordingDrain(std::move(ring), std::move(file)));
    try {
        drain->thread_ = std::thread([d = drain.get()] { d->run(); });
    } catch (const std::system_error&) {
        drain->file_.remove();
        return std::unexpected(AudioError::other("failed to spawn thread"));
    }
    // Named for diagnostics (top -H, gdb), from here so the name is there when `start` returns.
    pthread_setname_np(drain->thread_.native_handle(), "rec-drain");
    return drain;
}

RecordingDrain::~RecordingDrain() {
    if (thread_.joinable()) {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }
}

std::optional<AudioError> RecordingDrain::failure() const {
    if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
    return failure_;
}

bool RecordingDrain::move_chunk() {
    std::array<float, kChunkSamples> chunk;
    size_t n = ring_->pop(chunk);
    if (n == 0) return false;
    if (!take_still_fits(file_, n)) {
        failure_ = AudioError::other(kDiskAlmostFullText);
        return false;
    }
    if (auto written = file_.append(std::span(chunk).first(n)); !written) {
        failure_ = std::move(written.error());
        return false;
    }
    return true;
}

void RecordingDrain::run() {
    // Writing on after a failed write would leave a hole in the take and shift everything
    // after it on the timeline, so the capture ends at the first failure with everything
    // before it on the disk.
    try {
        while (!failure_ && !stop_.load(std::memory_order_acquire)) {
            if (!move_chunk()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Everything captured before the stop was set is moved now.
        while (!failure_ && move_chunk()) {
        }
        if (failure_) {
            log("[recording] capture stopped: {} ({} frames kept in {})", failure_->to_string(), file_.frames(),
                file_.path().string());
        }
    } catch (...) {
        panicked_ = true;
    }
    if (failure_) failed_.store(true, std::memory_order_release);
}

std::expected<CaptureFile, AudioError> RecordingDrain::finish() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
    if (panicked_) return std::unexpected(AudioError::other("drain thread panicked"));
    return std::move(file_);
}

}  // namespace vorlane
