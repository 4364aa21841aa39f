#include "audio/live/jitter_buffer.hpp"

#include <algorithm>
#include <cmath>

namespace vorlane {

JitterBuffer JitterBuffer::with_initial_depth(size_t max_depth, size_t initial_depth) {
    JitterBuffer buffer;
    buffer.max_depth_ = max_depth;
    buffer.target_depth_ = std::clamp(initial_depth, kMinDepth, kMaxDepth);
    return buffer;
}

void JitterBuffer::push(uint32_t sequence, std::vector<float> block) {
    auto now = Clock::now();
    if (last_arrival_) {
        if (intervals_.size() == kMaxIntervals) intervals_.pop_front();
        intervals_.push_back(std::chrono::duration<double>(now - *last_arrival_).count());
        if (intervals_.size() >= kMinIntervalsForStats) {
            double n = static_cast<double>(intervals_.size());
            double mean = 0.0;
            for (double x : intervals_) mean += x;
            mean /= n;
            double variance = 0.0;
            for (double x : intervals_) variance += (x - mean) * (x - mean);
            double sigma = std::sqrt(variance / n);
            target_depth_ = mean > 0.0 ? std::clamp(static_cast<size_t>(std::ceil((2.0 * sigma + mean) / mean)),
                                                    kMinDepth, kMaxDepth)
                                       : kMinDepth;
        }
    }
    last_arrival_ = now;
    if (!next_seq_ || sequence < *next_seq_) next_seq_ = sequence;
    blocks_.insert_or_assign(sequence, std::move(block));
    while (blocks_.size() > max_depth_) blocks_.erase(blocks_.begin());
}

std::optional<std::vector<float>> JitterBuffer::pop() {
    if (!next_seq_) return std::nullopt;
    if (!primed_ && target_depth_ > 0) {
        if (blocks_.size() < target_depth_) return std::nullopt;
        primed_ = true;
    }
    if (auto it = blocks_.find(*next_seq_); it != blocks_.end()) {
        std::vector<float> block = std::move(it->second);
        blocks_.erase(it);
        ++*next_seq_;
        return block;
    }
    if (blocks_.empty()) return std::nullopt;
    auto first = blocks_.begin();
    // A gap is given up once the oldest held block lies more than half the depth past it.
    if (static_cast<uint64_t>(first->first) > static_cast<uint64_t>(*next_seq_) + max_depth_ / 2) {
        uint32_t sequence = first->first;
        std::vector<float> block = std::move(first->second);
        blocks_.erase(first);
        next_seq_ = sequence + 1;
        return block;
    }
    return std::nullopt;
}

}  // namespace vorlane
