/*
 * Runs a background thread that streams WAV files into per-track single-producer rings for
 * playback. The engine queues commands (open, close, path update, shutdown) in a mutex-guarded
 * deque and waits on a second deque for the answer to an open. The thread wakes on a command or
 * after each pass interval and handles the queued batch. Then, for every open stream, it applies a
 * requested seek, tops up the ring and refreshes the loop head. Each stream's `StreamFlags` carry
 * the seek, flush and loop-head handshakes with the mixer through atomics instead of the mutex.
 * Shutdown is itself a command; after it the thread marks the channels closed.
 */
#include "audio/engine/disk_stream.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "audio/codec/wav_reader.hpp"
#include "base/log.hpp"

namespace vorlane {

// Both directions between the engine and the thread; closed when the thread ends.
struct DiskStreamHandle::Channels {
    std::mutex mutex;
    std::condition_variable commands_ready;
    std::condition_variable replies_ready;
    std::deque<DiskCommand> commands;
    std::deque<DiskResponse> replies;
    // Set by the thread once it leaves its loop; from then on `send` fails and waiters stop
    // waiting.
    bool closed = false;
};

namespace {

using Channels = DiskStreamHandle::Channels;

struct PlaybackStream {
    std::filesystem::path path;
    WavReader reader;
    RingProducer ring;
    std::shared_ptr<StreamFlags> flags;
    uint64_t total_frames;
    // The timeline frame at which the file's frame 0 plays.
    uint64_t start_frame;
    // Frames of the file already pushed to the ring; between passes this is also the reader's
    // position.
    uint64_t frames_read = 0;
    uint16_t channels;
    // Scratch space for one read, so passes do not allocate.
    std::vector<float> chunk = std::vector<float>(kDiskChunkSamples);
};

// Opens a playback file; the error says whether the file or its header failed.
std::expected<WavReader, std::string> open_playback_file(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    if (reader) return reader;
    auto opened = classify_wav_open_error(reader.error());
    return std::unexpected(
        fmt::format("{}: {}", opened.stage == WavOpenStage::File ? "open file" : "read WAV header", opened.text));
}

// Fills `out` with the reader's next samples as floats; whatever cannot be read becomes 0.0.
void read_samples(WavReader& reader, std::span<float> out) {
    // A failed read counts as 0 samples, so the whole span becomes silence; a short read is
    // padded, so callers always get exactly the frames they asked for.
    size_t got = reader.read_floats(out).value_or(0);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0.0f);
}

// The frame of the file a stream's loop head should start at: where the track first plays
// after a wrap. Nothing when no loop is set or the track is silent after the wrap.
std::optional<uint64_t> wanted_head_frame(const TransportState& transport, const PlaybackStream& s) {
    if (!transport.loop_enabled.load(std::memory_order_acquire)) return std::nullopt;
    uint64_t loop_start = transport.loop_start.load(std::memory_order_acquire);
    uint64_t loop_end = transport.loop_end.load(std::memory_order_acquire);
    if (loop_start >= loop_end) return std::nullopt;
    // Example: with a loop of 1000..5000, a track starting at 500 gives file frame 500 and one
    // starting at 3000 gives 0; one starting at 6000, or a 100-frame track starting at 500, gives
    // nothing.
    uint64_t first = std::max(loop_start, s.start_frame);
    if (first >= loop_end || first - s.start_frame >= s.total_frames) return std::nullopt;
    return first - s.start_frame;
}

class DiskThread {
public:
    DiskThread(std::shared_ptr<Channels> channels, std::shared_ptr<const TransportState> transport)
        : channels_(std::move(channels)), transport_(std::move(transport)) {}

    void run() {
        log("[disk-io] thread started");
        while (true) {
            std::deque<DiskCommand> commands;
            {
                std::unique_lock lock(channels_->mutex);
                // Waking on a command (rather than sleeping blindly) answers opens at once.
                channels_->commands_ready.wait_for(lock, kDiskPassInterval,
                                                   [this] { return !channels_->commands.empty(); });
                // Swapping takes the whole batch, so the commands are handled with the mutex
                // released.
                commands.swap(channels_->commands);
            }
            for (auto& command : commands) {
                // Shutdown ends the thread at once: later commands in the batch are dropped and
                // every stream is closed.
                if (std::holds_alternative<Shutdown>(command)) {
                    log("[disk-io] shutdown requested");
                    streams_.clear();
                    return;
                }
                handle(std::move(command));
            }
            for (auto& [slot, stream] : streams_) {
                if (stream.flags->seek_requested.load(std::memory_order_acquire)) {
                    // Path updates still queued are applied before the seek reopens the file.
                    apply_pending_path_updates();
                }
                service(stream);
                service_head(stream);
            }
        }
    }

private:
    void handle(DiskCommand&& command) {
        if (auto* open = std::get_if<OpenPlayback>(&command)) {
            open_playback(std::move(*open));
        } else if (auto* close = std::get_if<ClosePlayback>(&command)) {
            // Erasing the stream drops its reader and ring producer; a slot that is not open is
            // ignored.
            streams_.erase(close->stream_slot);
        } else if (auto* update = std::get_if<UpdatePath>(&command)) {
            if (auto it = streams_.find(update->stream_slot); it != streams_.end()) {
                it->second.path = std::move(update->path);
            }
        }
    }

    // A path update sent before a seek was requested must apply to that seek, even when the
    // seek is seen before the command is; opens and closes stay queued for the next pass.
    void apply_pending_path_updates() {
        std::lock_guard lock(channels_->mutex);
        // Only path updates leave the queue; opens, closes and a shutdown keep their order.
        std::erase_if(channels_->commands, [this](DiskCommand& command) {
            auto* update = std::get_if<UpdatePath>(&command);
            if (update == nullptr) return false;
            if (auto it = streams_.find(update->stream_slot); it != streams_.end()) {
                it->second.path = std::move(update->path);
            }
            return true;
        });
    }

    void open_playback(OpenPlayback&& open) {
        auto reader = open_playback_file(open.path);
        if (!reader) {
            reply(DiskError{open.stream_slot, fmt::format("failed to open playback stream for slot {}: {}",
                                                          open.stream_slot, reader.error())});
            return;
        }
        // A file whose channel count differs from what the engine read would be misframed.
        if (reader->format().channels != open.channels || open.channels == 0) {
            reply(DiskError{open.stream_slot,
                            fmt::format("failed to open playback stream for slot {}: read WAV header: "
                                        "{} channels, expected {}",
                                        open.stream_slot, reader->format().channels, open.channels)});
            return;
        }
        // The ring holds kPlaybackRingFrames whole frames.
        auto [producer, consumer] = make_spsc_ring(size_t{open.channels} * kPlaybackRingFrames);
        auto flags = std::make_shared<StreamFlags>();
        // The loop head's buffer is sized once, here; a stream opened with no head frames never
        // gets a head.
        flags->head.samples.resize(open.loop_head_frames * open.channels);
        log("[disk-io] opened playback stream slot={} ch={} frames={} path={}", open.stream_slot, open.channels,
            open.total_frames, open.path.string());
        // The reply goes out before the stream is stored, but both happen in this pass, so the
        // stream is serviced before the thread waits again.
        reply(PlaybackOpened{open.channels, open.stream_slot, open.total_frames, open.start_frame, std::move(consumer),
                             flags});
        // A stream already in this slot is replaced.
        streams_.insert_or_assign(open.stream_slot, PlaybackStream{
                                                        .path = std::move(open.path),
                                                        .reader = std::move(*reader),
                                                        .ring = std::move(producer),
                                                        .flags = std::move(flags),
                                                        .total_frames = open.total_frames,
                                                        .start_frame = open.start_frame,
                                                        .channels = open.channels,
                                                    });
    }

    static void service(PlaybackStream& s) {
        if (s.flags->seek_requested.load(std::memory_order_acquire)) {
            uint64_t target = s.flags->seek_position.load(std::memory_order_relaxed);
            // Timeline frame to file frame, clamped to the file: with start 1000 and 5000 frames,
            // target 3500 gives 2500, 500 gives 0 and 9000 gives 5000.
            uint64_t pos = std::min(target > s.start_frame ? target - s.start_frame : 0, s.total_frames);
            s.frames_read = pos;
            // The path may have moved since the file was opened; a failed reopen keeps the old reader.
            if (auto reopened = WavReader::open(s.path); reopened && reopened->format().channels == s.channels) {
                s.reader = std::move(*reopened);
            }
            s.reader.seek(pos);
            s.flags->refill_frame.store(pos, std::memory_order_relaxed);  // published by the flush flag
            // Reading stays paused from here until flush_requested is cleared again.
            s.flags->seek_requested.store(false, std::memory_order_release);
            s.flags->flush_requested.store(true, std::memory_order_release);
            return;
        }
        if (s.flags->flush_requested.load(std::memory_order_acquire) || s.frames_read >= s.total_frames) {
            return;
        }
        size_t free = s.ring->write_available();
        // Only whole frames are pushed; with less room than one frame, the stream waits for the
        // next pass.
        if (free < s.channels) return;
        // Example: stereo with 3001 samples free, and a chunk that holds more, gives 1500 frames,
        // which is 3000 samples.
        uint64_t frames = std::min<uint64_t>(s.total_frames - s.frames_read, std::min(free, kDiskChunkSamples) / s.channels);
        std::span<float> chunk(s.chunk.data(), frames * s.channels);
        read_samples(s.reader, chunk);
        s.ring->push(chunk);
        s.frames_read += frames;
    }

    // Rewrites the loop head when the loop start moved, unless the mixer is playing from it
    // (then the next pass tries again).
    void service_head(PlaybackStream& s) {
        LoopHead& head = s.flags->head;
        std::optional<uint64_t> wanted = wanted_head_frame(*transport_, s);
        if (!wanted || head.samples.empty()) return;
        uint8_t state = head.state.load(std::memory_order_acquire);
        if (state == LoopHead::Ready && head.file_frame == *wanted) return;
        // Held means the mixer is reading the head. The exchange to Writing claims the head only
        // from the state just seen; if the mixer changed it in between, the next pass tries again.
        if (state == LoopHead::Held ||
            !head.state.compare_exchange_strong(state, LoopHead::Writing, std::memory_order_acquire)) {
            return;
        }
        size_t frames = static_cast<size_t>(
            std::min<uint64_t>(head.samples.size() / s.channels, s.total_frames - *wanted));
        s.reader.seek(*wanted);
        read_samples(s.reader, std::span(head.samples).first(frames * s.channels));
        // The reader goes back to where streaming stopped, so the ring's next chunk follows on in
        // order.
        s.reader.seek(s.frames_read);
        head.file_frame = *wanted;
        head.frames = frames;
        // The release store publishes file_frame, frames and the samples to a mixer that loads
        // Ready with acquire.
        head.state.store(LoopHead::Ready, std::memory_order_release);
    }

    void reply(DiskResponse response) {
        {
            std::lock_guard lock(channels_->mutex);
            channels_->replies.push_back(std::move(response));
        }
        // Notified after the lock is released; every waiter wakes, and each one checks for its own
        // slot.
        channels_->replies_ready.notify_all();
    }

    std::shared_ptr<Channels> channels_;
    std::shared_ptr<const TransportState> transport_;
    std::map<uint32_t, PlaybackStream> streams_;
};

uint32_t reply_slot(const DiskResponse& response) {
    // Every response type carries the slot it answers.
    return std::visit([](const auto& r) { return r.stream_slot; }, response);
}

}  // namespace

WavOpenError classify_wav_open_error(const std::string& reader_error) {
    // The reader's documented form for a file that cannot be opened or read.
    constexpr std::string_view kFileFault = "cannot read file: ";
    // Strips the prefix, so the text holds only the cause.
    if (reader_error.starts_with(kFileFault)) {
        return {WavOpenStage::File, reader_error.substr(kFileFault.size())};
    }
    return {WavOpenStage::Header, reader_error};
}

DiskStreamHandle::DiskStreamHandle(std::shared_ptr<const TransportState> transport)
    : channels_(std::make_shared<Channels>()) {
    try {
        // The thread holds its own reference to the channels; when run returns, it marks them
        // closed under the lock and wakes every waiter.
        thread_ = std::thread([channels = channels_, transport = std::move(transport)] {
            pthread_setname_np(pthread_self(), "disk-io");
            DiskThread(channels, transport).run();
            std::lock_guard lock(channels->mutex);
            channels->closed = true;
            channels->replies_ready.notify_all();
        });
    } catch (const std::system_error&) {
        // A failure to create the thread is rethrown as runtime_error.
        throw std::runtime_error("failed to spawn disk I/O thread");
    }
}

DiskStreamHandle::~DiskStreamHandle() { shutdown(); }

std::expected<void, std::string> DiskStreamHandle::send(DiskCommand command) {
    {
        std::lock_guard lock(channels_->mutex);
        if (channels_->closed) {
            return std::unexpected(std::string("sending on a closed channel"));
        }
        channels_->commands.push_back(std::move(command));
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    channels_->commands_ready.notify_one();
    return {};
}

std::expected<DiskResponse, std::string> DiskStreamHandle::wait_open_reply(uint32_t stream_slot,
                                                                           std::chrono::milliseconds timeout) {
    // The deadline is absolute, so wakeups that bring no matching reply do not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(channels_->mutex);
    while (true) {
        // Replies for other slots are taken off the queue here and dropped.
        while (!channels_->replies.empty()) {
            DiskResponse response = std::move(channels_->replies.front());
            channels_->replies.pop_front();
            if (reply_slot(response) == stream_slot) {
                return response;
            }
            // A late answer to an abandoned open: nobody will read that stream.
            if (std::holds_alternative<PlaybackOpened>(response) && !channels_->closed) {
                channels_->commands.push_back(ClosePlayback{reply_slot(response)});
                channels_->commands_ready.notify_one();
            }
        }
        // Checked after draining, so a reply queued just before the thread ended is still
        // returned.
        if (channels_->closed) {
            return std::unexpected(std::string("channel is empty and sending half is closed"));
        }
        // A timeout that finds a reply just queued goes round once more to read it.
        if (channels_->replies_ready.wait_until(lock, deadline) == std::cv_status::timeout &&
            channels_->replies.empty()) {
            return std::unexpected(std::string("timed out waiting on channel"));
        }
    }
}

void DiskStreamHandle::shutdown() {
    // Nothing to do once the thread has been joined.
    if (!thread_.joinable()) return;
    (void)send(Shutdown{});
    thread_.join();
}

}  // namespace vorlane
