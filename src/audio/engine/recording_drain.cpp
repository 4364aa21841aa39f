#include "audio/engine/recording_drain.hpp"

#include <array>
#include <chrono>
#include <system_error>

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
    return drain;
}

RecordingDrain::~RecordingDrain() {
    if (thread_.joinable()) {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }
}

bool RecordingDrain::move_chunk() {
    std::array<float, kChunkSamples> chunk;
    size_t n = ring_->pop(chunk);
    if (n == 0) return false;
    if (!error_) {
        if (auto written = file_.append(std::span(chunk).first(n)); !written) error_ = std::move(written.error());
    }
    return true;
}

void RecordingDrain::run() {
    try {
        while (!stop_.load(std::memory_order_acquire)) {
            if (!move_chunk()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Everything captured before the stop was set is moved now.
        while (move_chunk()) {
        }
    } catch (...) {
        panicked_ = true;
    }
}

std::expected<CaptureFile, AudioError> RecordingDrain::finish() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
    if (panicked_) return std::unexpected(AudioError::other("drain thread panicked"));
    if (error_) return std::unexpected(*error_);
    return std::move(file_);
}

}  // namespace vorlane
