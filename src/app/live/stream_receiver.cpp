/*
 * Decodes incoming stream packets into a jitter buffer, or in low-latency mode hands them to a
 * LiveReceiver, and runs a pump thread that refills the single-producer ring the output callback
 * reads every 5 ms. create sizes that ring, builds the receiver and attaches the low-latency parts
 * before the pump starts, so the pump only ever sees a complete object. receive_packet runs on the
 * caller's thread under decode_mutex_. The pump's top_up takes jitter_mutex_, so the jitter buffer
 * is the state the two threads share in the specified mode.
 */
#include "app/live/stream_receiver.hpp"

#include <algorithm>
#include <chrono>

#include "app/live/live_thread.hpp"
#include "app/live/stream_packet.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

constexpr std::chrono::milliseconds kPumpInterval{5};

}  // namespace

std::expected<std::unique_ptr<StreamReceiver>, std::string> StreamReceiver::create(uint32_t project_rate,
                                                                                   uint32_t buffer_frames, Mode mode) {
    auto decoder = StreamDecoder::create(project_rate);
    if (!decoder) return std::unexpected(decoder.error());
    // Two output buffers cover a callback that comes while the pump sleeps. The low-latency
    // ring holds one, plus two of the pump's pauses for a late wake-up. The pump moves whole
    // blocks, so the ring also makes room for one more.
    const size_t pause_frames = size_t{project_rate} * kPumpInterval.count() / 1000;
    const size_t queued_target = kStreamChannels * (mode == Mode::low_latency ? buffer_frames + 2 * pause_frames
                                                                              : 2 * size_t{buffer_frames});
    std::unique_ptr<StreamReceiver> receiver;
    if (mode == Mode::low_latency) {
        auto live = LiveReceiver::create();
        if (!live) return std::unexpected(live.error().to_string());
        auto top_up = RingTopUp::create(project_rate, kStreamChannels, queued_target);
        if (!top_up) return std::unexpected(top_up.error());
        // RingTopUp can overshoot its target by whole steps, so that overshoot is passed on as
        // extra ring capacity.
        receiver.reset(new StreamReceiver(std::move(*decoder), queued_target, top_up->overshoot_samples()));
        receiver->live_ = std::move(*live);
        receiver->live_top_up_ = std::move(*top_up);
    } else {
        receiver.reset(new StreamReceiver(std::move(*decoder), queued_target, 0));
    }
    // The lambda holds a raw pointer. pump_ is destroyed before the members it touches, so the
    // pointer outlives the thread. live_ is set before the thread starts and never changes, so
    // each receiver keeps one branch for good.
    auto pump = start_live_thread([r = receiver.get()](std::stop_token stop) {
        do {
            if (r->live_) {
                r->top_up_live();
            } else {
                r->top_up();
            }
        } while (pause_unless_stopped(stop, kPumpInterval));
    });
    // On this path the receiver is destroyed with pump_ still empty, so there is no thread to
    // join.
    if (!pump) return std::unexpected("failed to start the stream receiver: " + pump.error());
    receiver->pump_ = std::move(*pump);
    return receiver;
}

StreamReceiver::StreamReceiver(StreamDecoder decoder, size_t queued_target, size_t step_samples)
    : decoder_(std::move(decoder)),
      jitter_(JitterBuffer::with_initial_depth(kMaxDepth, kInitialDepth, decoder_.max_block_samples())),
      queued_target_(queued_target) {
    // Capacity is the target plus the larger of one decoded block or one top-up step. top_up can
    // push a full block when the ring sits just under the target, for example target − 1 plus a
    // full block.
    auto [queue, receive] = make_spsc_ring(queued_target + std::max(decoder_.max_block_samples(), step_samples));
    queue_ = std::move(queue);
    receive_ = std::move(receive);
}

void StreamReceiver::receive_packet(uint32_t sequence, std::span<const uint8_t> opus) {
    // The lock serialises decoder_ and live_ calls from concurrent callers. It is still held when
    // jitter_mutex_ is taken below, which is why that order is fixed.
    std::lock_guard decoding(decode_mutex_);
    if (live_) {
        auto pushed = live_->push(sequence, opus, std::chrono::steady_clock::now());
        // A full queue is counted; the others are the sender's fault and worth a line.
        if (!pushed && pushed.error() != LiveReceiver::PushError::queue_full) {
            log("[stream-receiver] packet {} refused: {}", sequence,
                pushed.error() == LiveReceiver::PushError::empty_packet ? "empty" : "larger than an Opus packet can be");
        }
        return;
    }
    auto block = decoder_.decode(opus);
    if (!block) {
        log("[stream-receiver] decode error: {}", block.error());
        return;
    }
    // An empty decode result files nothing, so the jitter buffer never holds a zero-length block.
    if (block->empty()) return;
    const auto arrival = std::chrono::steady_clock::now();
    std::lock_guard filing(jitter_mutex_);
    // The decoder never yields more than the buffer's blocks hold.
    (void)jitter_.push(sequence, *block, arrival);
}

void StreamReceiver::top_up() {
    std::lock_guard lock(jitter_mutex_);
    // The loop stops at the target or when the jitter buffer has nothing due. The last block may
    // carry the ring past the target by up to one block, which the extra capacity absorbs.
    while (queue_->read_available() < queued_target_) {
        auto block = jitter_.pop();
        if (!block) return;
        queue_->push(*block);
    }
}

void StreamReceiver::top_up_live() {
    // fill works out how many frames to request from live_ and writes the converted result into
    // queue_. No lock is taken on this path.
    live_top_up_->fill(queue_, [this](float* out, size_t frames) { live_->pull(out, frames); });
}

}  // namespace vorlane
