// The recording drain thread: moves captured samples from the recording ring to the take's
// capture file as they arrive, so the input callback never touches the disk.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <thread>

#include "audio/codec/audio_error.hpp"
#include "audio/engine/capture_file.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {

// Why a capture stopped when the disk could not have held another chunk of it and still
// the take made from it at the stop.
inline constexpr const char* kDiskAlmostFullText = "disk almost full: the capture stopped where its take still fits";

class RecordingDrain {
public:
    // Starts the thread; `Other` "failed to spawn thread" when the system refuses one, and
    // the (still empty) capture file is removed.
    static std::expected<std::unique_ptr<RecordingDrain>, AudioError> start(RingConsumer ring, CaptureFile file);

    // Stops a drain that was never finished; what it captured stays in the capture file.
    ~RecordingDrain();
    RecordingDrain(const RecordingDrain&) = delete;
    RecordingDrain& operator=(const RecordingDrain&) = delete;

    // The write that stopped the capture ("failed to write capture file: {}", or
    // `kDiskAlmostFullText` before a chunk that would leave no room for the take), as soon
    // as the thread has met it: the thread logs it and ends there, leaving the rest of the
    // ring unread and in the capture file what reached the disk. Never waits, so any
    // thread may ask.
    std::optional<AudioError> failure() const;

    // Moves what is left in the ring (none after a failure), ends the thread and hands back
    // the capture file, which holds everything captured up to a failure. The one error is
    // `Other` "drain thread panicked", when the thread died.
    std::expected<CaptureFile, AudioError> finish();

private:
    RecordingDrain(RingConsumer ring, CaptureFile file) : ring_(std::move(ring)), file_(std::move(file)) {}
    void run();
    // Moves up to one chunk; false when the ring was empty or the write failed.
    bool move_chunk();

    RingConsumer ring_;
    CaptureFile file_;
    // Written once by the thread before `failed_` is set, and never again: a reader that
    // sees `failed_` reads it without a lock.
    std::optional<AudioError> failure_;
    std::atomic<bool> failed_{false};
    bool panicked_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vorlane
