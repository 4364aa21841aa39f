#include "audio/engine/recording_drain.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <system_error>

#include "base/log.hpp"

namespace vorlane {
namespace {

constexpr size_t kChunkSamples = 4096;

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
