// Received live-stream blocks, filed by sequence number and released in order once
// enough have gathered to ride out network jitter.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace vorlane {

class JitterBuffer {
public:
    // `initial_depth` is clamped to the adaptive range 3..20.
    static JitterBuffer with_initial_depth(size_t max_depth, size_t initial_depth);

    // Files `block` (interleaved stereo at the engine rate) under `sequence`.
    void push(uint32_t sequence, std::vector<float> block);
    // The next due block, or nothing (still filling, or waiting out a gap).
    std::optional<std::vector<float>> pop();

    size_t target_depth() const { return target_depth_; }
    size_t size() const { return blocks_.size(); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMinDepth = 3;
    static constexpr size_t kMaxDepth = 20;
    static constexpr size_t kMaxIntervals = 500;
    static constexpr size_t kMinIntervalsForStats = 8;

    std::map<uint32_t, std::vector<float>> blocks_;
    std::optional<uint32_t> next_seq_;
    std::optional<Clock::time_point> last_arrival_;
    std::deque<double> intervals_;
    size_t max_depth_ = 40;
    size_t target_depth_ = 13;
    bool primed_ = false;
};

}  // namespace vorlane
