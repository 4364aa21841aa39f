#include "audio/live/jitter_buffer.hpp"

#include <algorithm>
#include <cmath>

namespace vorlane {

JitterBuffer::JitterBuffer(size_t max_depth, size_t initial_depth, size_t max_block_samples)
    : max_depth_(max_depth),
      max_block_samples_(max_block_samples),
      storage_((max_depth + 1) * max_block_samples),
      target_depth_(std::clamp(initial_depth, kMinDepth, kMaxDepth)) {
    held_.reserve(max_depth + 1);
    free_slots_.reserve(max_depth + 1);
    for (size_t slot = max_depth + 1; slot-- > 0;) free_slots_.push_back(static_cast<uint32_t>(slot));
}

JitterBuffer JitterBuffer::with_initial_depth(size_t max_depth, size_t initial_depth, size_t max_block_samples) {
    return JitterBuffer(max_depth, initial_depth, max_block_samples);
}

void JitterBuffer::record_arrival(TimePoint arrival) {
    if (last_arrival_) {
        intervals_[interval_next_] = std::chrono::duration<double>(arrival - *last_arrival_).count();
        interval_next_ = (interval_next_ + 1) % kMaxIntervals;
        interval_count_ = std::min(interval_count_ + 1, kMaxIntervals);
        if (interval_count_ >= kMinIntervalsForStats) {
            const auto held = std::span(intervals_).first(interval_count_);
            const double n = static_cast<double>(interval_count_);
            double mean = 0.0;
            for (double x : held) mean += x;
            mean /= n;
            double variance = 0.0;
            for (double x : held) variance += (x - mean) * (x - mean);
            const double sigma = std::sqrt(variance / n);
            target_depth_ = mean > 0.0 ? std::clamp(static_cast<size_t>(std::ceil((2.0 * sigma + mean) / mean)),
                                                    kMinDepth, kMaxDepth)
                                       : kMinDepth;
        }
    }
    last_arrival_ = arrival;
}

std::span<const float> JitterBuffer::slot_view(const Held& held) const {
    return std::span(storage_).subspan(held.slot * max_block_samples_, held.length);
}

void JitterBuffer::release(size_t index) {
    free_slots_.push_back(held_[index].slot);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
}

void JitterBuffer::evict_beyond_max_depth() {
    if (held_.size() <= max_depth_) return;
    while (held_.size() > max_depth_) release(0);
    // The evicted block was the one due, or lay past a gap still waited on: waiting on would
    // stall until the gap is given up, so play on from the oldest block still held.
    next_seq_ = held_.front().sequence;
}

std::expected<JitterBuffer::Filed, JitterBuffer::PushError> JitterBuffer::push(uint32_t sequence,
                                                                               std::span<const float> block,
                                                                               TimePoint arrival) {
    if (block.size() > max_block_samples_) return std::unexpected(PushError::block_too_large);
    record_arrival(arrival);

    Filed filed = Filed::stored;
    if (primed_ && sequence < *next_seq_) {
        // Sequence 0 cannot be a straggler once more blocks than the buffer holds have played.
        if (sequence != 0 || *next_seq_ <= max_depth_) return Filed::dropped_late;
        while (!held_.empty()) release(held_.size() - 1);
        primed_ = false;
        next_seq_ = sequence;
        filed = Filed::restarted;
    } else if (!next_seq_ || sequence < *next_seq_) {
        next_seq_ = sequence;
    }

    auto at = std::ranges::lower_bound(held_, sequence, {}, &Held::sequence);
    if (at != held_.end() && at->sequence == sequence) {
        filed = Filed::replaced;
    } else {
        at = held_.insert(at, Held{sequence, free_slots_.back(), 0});
        free_slots_.pop_back();
    }
    at->length = block.size();
    std::ranges::copy(block, storage_.begin() + static_cast<std::ptrdiff_t>(at->slot * max_block_samples_));
    evict_beyond_max_depth();
    return filed;
}

std::optional<std::span<const float>> JitterBuffer::pop() {
    if (!next_seq_) return std::nullopt;
    if (!primed_) {
        if (held_.size() < target_depth_) return std::nullopt;
        primed_ = true;
    }
    if (held_.empty()) return std::nullopt;
    const Held first = held_.front();
    // Held blocks are never older than next_seq, so the block due is the oldest when present.
    // A gap is given up once the oldest held block lies more than half the depth past it.
    if (first.sequence == *next_seq_ ||
        static_cast<uint64_t>(first.sequence) > static_cast<uint64_t>(*next_seq_) + max_depth_ / 2) {
        release(0);
        next_seq_ = first.sequence + 1;
        return slot_view(first);
    }
    return std::nullopt;
}

}  // namespace vorlane
