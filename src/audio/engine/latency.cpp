/*
 * Works out the recording compensation as the engine buffer plus the input device's reported
 * latency, shifted by the manual offset and never below zero.
 */
#include "audio/engine/latency.hpp"

#include "base/log.hpp"

namespace vorlane {

void LatencyCompensation::set_manual_offset(int64_t frames) {
    manual_offset_ = frames;
    update();
}

void LatencyCompensation::update() {
    // The output direction is queried (and logged by the query) but not compensated.
    uint64_t device_in =
        backend_.query_device_latency_by_name(input_device_, output_device_, config_.sample_rate).input_frames;
    uint64_t base = config_.buffer_size + device_in;
    if (manual_offset_ >= 0) {
        compensation_frames_ = base + static_cast<uint64_t>(manual_offset_);
    } else {
        // With a base of 384 frames, an offset of -100 gives 284 and -500 gives 0; computed this
        // way, INT64_MIN is negated without overflow.
        uint64_t reduction = static_cast<uint64_t>(-(manual_offset_ + 1)) + 1;  // |offset| without overflow
        compensation_frames_ = reduction > base ? 0 : base - reduction;
    }
    log("[engine] latency: device_in={} buffer={} manual={} total={} frames ({:.1f}ms)", device_in,
        config_.buffer_size, manual_offset_, compensation_frames_,
        static_cast<double>(compensation_frames_) / config_.sample_rate * 1000.0);
}

}  // namespace vorlane
