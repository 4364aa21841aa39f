// Received live-stream blocks, filed by sequence number and released in order once
// enough have gathered to ride out network jitter. Push and pop never allocate: blocks are
// copied into slots reserved when the buffer is made, so pop may run in the output callback.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace vorlane {

class JitterBuffer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    enum class Filed {
        stored,
        replaced,      // a block was already filed under that sequence; the new one wins
        dropped_late,  // its turn has passed
        restarted,     // sequence 0 after a long run: the sender started again
    };
    enum class PushError { block_too_large };

    // `initial_depth` is clamped to the adaptive range 3..20. No block may hold more than
    // `max_block_samples` samples.
    static JitterBuffer with_initial_depth(size_t max_depth, size_t initial_depth, size_t max_block_samples);

    // Files a copy of `block` (interleaved stereo at the engine rate) under `sequence`;
    // `arrival` feeds the inter-arrival statistics. Once playing, a block whose turn has passed
    // is dropped, except sequence 0 after more than max_depth blocks, which starts afresh.
    std::expected<Filed, PushError> push(uint32_t sequence, std::span<const float> block, TimePoint arrival);
    // The next due block, or nothing (still filling, or waiting out a gap). The view stays
    // valid until the next push.
    std::optional<std::span<const float>> pop();

    size_t target_depth() const { return target_depth_; }
    size_t size() const { return held_.size(); }

private:
    static constexpr size_t kMinDepth = 3;
    static constexpr size_t kMaxDepth = 20;
    static constexpr size_t kMaxIntervals = 500;
    static constexpr size_t kMinIntervalsForStats = 8;

    struct Held {
        uint32_t sequence;
        uint32_t slot;
        size_t length;
    };

    JitterBuffer(size_t max_depth, size_t initial_depth, size_t max_block_samples);
    void record_arrival(TimePoint arrival);
    void release(size_t index);
    void evict_beyond_max_depth();
    std::span<const float> slot_view(const Held& held) const;

    size_t max_depth_;
    size_t max_block_samples_;
    // One slot more than max_depth: a push files its block before the oldest is evicted.
    std::vector<float> storage_;
    std::vector<Held> held_;  // ascending by sequence; never grows past its reserved size
    std::vector<uint32_t> free_slots_;
    std::array<double, kMaxIntervals> intervals_{};
    size_t interval_count_ = 0;
    size_t interval_next_ = 0;
    std::optional<uint32_t> next_seq_;
    std::optional<TimePoint> last_arrival_;
    size_t target_depth_;
    bool primed_ = false;
};

}  // namespace vorlane
