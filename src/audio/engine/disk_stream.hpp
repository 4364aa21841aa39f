// The disk thread: keeps one ring per streamed track filled from its WAV file, so the
// output callback never touches the file system. The engine reaches it only through
// `DiskStreamHandle`, by commands, and hears back only about opens.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio/engine/transport.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {

// The first frames from where the loop starts, read ahead so that at a loop wrap the mixer
// plays on from them while the ring refills behind them. The disk thread writes it only
// while nobody holds it; the mixer holds it while it plays from it. `file_frame` and
// `frames` are published by the store of `Ready`.
struct LoopHead {
    enum State : uint8_t { Empty, Writing, Ready, Held };
    std::atomic<uint8_t> state{Empty};
    uint64_t file_frame = 0;     // the frame of the file the head starts at
    size_t frames = 0;           // frames it holds
    std::vector<float> samples;  // sized when the stream opens, never after

    // Mixer side: takes a ready head for playing; false when there is none.
    bool hold() {
        uint8_t ready = Ready;
        return state.compare_exchange_strong(ready, Held, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void release() { state.store(Ready, std::memory_order_release); }
};

// Frames a loop head holds: enough to cover several buffers while the ring refills.
inline constexpr size_t kLoopHeadMinFrames = 8192;
inline constexpr size_t kLoopHeadBuffers = 4;

// Shared by the disk thread, the engine's track slot and the mixer's track.
//
// Seek handshake: the requester stores `seek_position`, then sets `seek_requested`; the
// disk thread repositions, stores `refill_frame`, clears `seek_requested` and sets
// `flush_requested`; the mixer empties the ring and clears `flush_requested`; only then
// does the disk thread refill, from `refill_frame`.
struct StreamFlags {
    std::atomic<bool> seek_requested{false};
    std::atomic<uint64_t> seek_position{0};  // a timeline frame
    std::atomic<uint64_t> refill_frame{0};   // a frame of the file
    std::atomic<bool> flush_requested{false};
    LoopHead head;

    void request_seek(uint64_t frame) {
        seek_position.store(frame, std::memory_order_relaxed);
        seek_requested.store(true, std::memory_order_release);
    }
};

struct OpenPlayback {
    std::filesystem::path path;
    uint64_t total_frames = 0;
    size_t loop_head_frames = 0;
    uint64_t start_frame = 0;  // timeline frame of the track's first frame
    uint32_t stream_slot = 0;
    uint16_t channels = 0;
};
struct ClosePlayback {
    uint32_t stream_slot = 0;
};
struct UpdatePath {
    uint32_t stream_slot = 0;
    std::filesystem::path path;
};
struct Shutdown {};
using DiskCommand = std::variant<OpenPlayback, ClosePlayback, UpdatePath, Shutdown>;

struct PlaybackOpened {
    uint16_t channels = 0;
    uint32_t stream_slot = 0;
    uint64_t total_frames = 0;
    uint64_t start_frame = 0;
    RingConsumer ring;
    std::shared_ptr<StreamFlags> flags;
};
struct DiskError {
    uint32_t stream_slot = 0;  // the open it answers, so replies pair with their requests
    std::string text;
};
using DiskResponse = std::variant<PlaybackOpened, DiskError>;

// Why a playback file did not open: the file itself (the system's text) or its header
// (the WAV reader's text).
enum class WavOpenStage { File, Header };
struct WavOpenError {
    WavOpenStage stage;
    std::string text;
};
WavOpenError classify_wav_open_error(const std::string& reader_error);

// Ring capacity per stream: two seconds of audio at 48 kHz.
inline constexpr size_t kPlaybackRingFrames = 96000;
// Most samples moved into one stream's ring per pass, and the pause between passes.
inline constexpr size_t kDiskChunkSamples = 4096;
inline constexpr std::chrono::milliseconds kDiskPassInterval{5};

class DiskStreamHandle {
public:
    // Spawns the thread "disk-io", which keeps each stream's loop head at the transport's
    // loop start; throws std::runtime_error("failed to spawn disk I/O thread") when the
    // system refuses.
    explicit DiskStreamHandle(std::shared_ptr<const TransportState> transport);
    ~DiskStreamHandle();  // shutdown()
    DiskStreamHandle(const DiskStreamHandle&) = delete;
    DiskStreamHandle& operator=(const DiskStreamHandle&) = delete;

    // Never blocks. Fails only when the thread has ended.
    std::expected<void, std::string> send(DiskCommand command);
    // Waits up to `timeout` for the answer to the `OpenPlayback` of `stream_slot`. Answers
    // to earlier opens whose wait gave up are dropped here, their streams closed.
    std::expected<DiskResponse, std::string> wait_open_reply(uint32_t stream_slot, std::chrono::milliseconds timeout);
    // Sends `Shutdown` and waits for the thread to end; later sends fail.
    void shutdown();

    struct Channels;

private:
    std::shared_ptr<Channels> channels_;
    std::thread thread_;
};

}  // namespace vorlane
