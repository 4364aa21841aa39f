#include "audio/live/jitter_estimate.hpp"

#include <algorithm>
#include <cmath>

namespace vorlane {
namespace {

// How far the estimate moves towards each new deviation: fast when it grows, so a rough link is
// covered within a few packets; slow when it shrinks, so one calm second does not undo it.
constexpr double kRiseGain = 1.0 / 16.0;
constexpr double kFallGain = 1.0 / 128.0;
// The estimate is a mean absolute deviation; the spread of arrival times is about three times it.
constexpr double kSpreadPerJitter = 3.0;
// Spread up to this share of a frame (1 ms) is left uncovered, so timer noise and a clock
// drifting by 100 ppm (2 µs a packet) do not cost a packet of latency.
constexpr double kUncoveredFrameShare = 0.05;
// Packets the wanted depth must stay below the current target before the target comes down by one.
constexpr size_t kPacketsBeforeLowering = 50;

}  // namespace

JitterEstimate::JitterEstimate(std::chrono::nanoseconds frame, size_t max_target)
    : frame_seconds_(std::chrono::duration<double>(frame).count()), max_target_(max_target) {}

void JitterEstimate::record(uint32_t sequence, TimePoint arrival) {
    if (previous_) {
        // The change in transit time between two packets: arrival spacing less send spacing.
        const double spacing = std::chrono::duration<double>(arrival - previous_->at).count();
        const double sent = (static_cast<double>(sequence) - static_cast<double>(previous_->sequence)) * frame_seconds_;
        const double deviation = std::abs(spacing - sent);
        jitter_ += (deviation - jitter_) * (deviation > jitter_ ? kRiseGain : kFallGain);
    }
    previous_ = Arrival{sequence, arrival};

    const double spread_frames = kSpreadPerJitter * jitter_ / frame_seconds_ - kUncoveredFrameShare;
    const auto wanted = std::min(static_cast<size_t>(std::ceil(std::max(spread_frames, 0.0))) + 1, max_target_);
    if (wanted > target_) {
        target_ = wanted;
        packets_below_target_ = 0;
    } else if (wanted < target_ && ++packets_below_target_ >= kPacketsBeforeLowering) {
        --target_;
        packets_below_target_ = 0;
    } else if (wanted == target_) {
        packets_below_target_ = 0;
    }
}

}  // namespace vorlane
