#include "app/live/stream_receiver.hpp"

#include <chrono>

#include "app/live/live_thread.hpp"
#include "app/live/stream_packet.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

constexpr std::chrono::milliseconds kPumpInterval{5};

}  // namespace

std::expected<std::unique_ptr<StreamReceiver>, std::string> StreamReceiver::create(uint32_t project_rate,
                                                                                   uint32_t buffer_frames) {
    auto decoder = StreamDecoder::create(project_rate);
    if (!decoder) return std::unexpected(decoder.error());
    // Two output buffers cover a callback that comes while the pump sleeps; the pump moves
    // whole blocks, so the ring also makes room for one more.
    const size_t queued_target = 2 * size_t{buffer_frames} * kStreamChannels;
    std::unique_ptr<StreamReceiver> receiver(new StreamReceiver(std::move(*decoder), queued_target));
    auto pump = start_live_thread([r = receiver.get()](std::stop_token stop) {
        do {
            r->top_up();
        } while (pause_unless_stopped(stop, kPumpInterval));
    });
    if (!pump) return std::unexpected("failed to start the stream receiver: " + pump.error());
    receiver->pump_ = std::move(*pump);
    return receiver;
}

StreamReceiver::StreamReceiver(StreamDecoder decoder, size_t queued_target)
    : decoder_(std::move(decoder)),
      jitter_(JitterBuffer::with_initial_depth(kMaxDepth, kInitialDepth, decoder_.max_block_samples())),
      queued_target_(queued_target) {
    auto [queue, receive] = make_spsc_ring(queued_target + decoder_.max_block_samples());
    queue_ = std::move(queue);
    receive_ = std::move(receive);
}

void StreamReceiver::receive_packet(uint32_t sequence, std::span<const uint8_t> opus) {
    std::lock_guard decoding(decode_mutex_);
    auto block = decoder_.decode(opus);
    if (!block) {
        log("[stream-receiver] decode error: {}", block.error());
        return;
    }
    if (block->empty()) return;
    const auto arrival = std::chrono::steady_clock::now();
    std::lock_guard filing(jitter_mutex_);
    // The decoder never yields more than the buffer's blocks hold.
    (void)jitter_.push(sequence, *block, arrival);
}

void StreamReceiver::top_up() {
    std::lock_guard lock(jitter_mutex_);
    while (queue_->read_available() < queued_target_) {
        auto block = jitter_.pop();
        if (!block) return;
        queue_->push(*block);
    }
}

}  // namespace vorlane
