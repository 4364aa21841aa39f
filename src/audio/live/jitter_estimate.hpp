// How many packets a live receiver should hold ahead of the one playing, from the measured
// arrival jitter: rises quickly when the link gets rough, falls slowly once it calms.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorlane {

class JitterEstimate {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Packets of `frame` duration each; the target never exceeds `max_target`.
    JitterEstimate(std::chrono::nanoseconds frame, size_t max_target);

    // One packet arrived. Packets need not come in order.
    void record(uint32_t sequence, TimePoint arrival);
    // Forgets the previous arrival (the sender started again) but keeps what was learnt of the link.
    void restart() { previous_.reset(); }

    double jitter_seconds() const { return jitter_; }
    // Packets wanted ahead of the playing one: enough to cover the jitter, plus one so the
    // next packet's forward error correction is at hand when a packet goes missing.
    size_t target() const { return target_; }

private:
    struct Arrival {
        uint32_t sequence;
        TimePoint at;
    };

    double frame_seconds_;
    size_t max_target_;
    std::optional<Arrival> previous_;
    double jitter_ = 0.0;
    size_t target_ = 1;
    size_t packets_below_target_ = 0;
};

}  // namespace vorlane
