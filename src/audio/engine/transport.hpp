// The transport, shared lock-free between the engine and the audio callbacks.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorlane {

struct TransportState {
    std::atomic<uint64_t> position{0};  // playhead, frames from the start of the timeline
    std::atomic<uint64_t> loop_start{0};
    std::atomic<uint64_t> loop_end{0};
    std::atomic<uint64_t> count_in_remaining{0};  // 0 = no count-in running
    std::atomic<uint64_t> punch_in{0};
    std::atomic<uint64_t> punch_out{0};
    std::atomic<bool> playing{false};
    std::atomic<bool> recording{false};  // a take is being captured; cleared at punch-out
    std::atomic<bool> loop_enabled{false};
    std::atomic<bool> punch_enabled{false};
    std::atomic<bool> stream_only{false};  // output carries only the live stream and live input
    std::atomic<bool> monitoring{false};   // some armed track monitors its input
    // A recording that captures at once asks the output callback to open the capture gate
    // at the start of its next playing buffer, whose frame it leaves in `capture_start`:
    // the first captured input then pairs with a known playhead frame, wherever the
    // request fell within the device cycle.
    std::atomic<bool> capture_requested{false};
    std::atomic<uint64_t> capture_start{0};
};

}  // namespace vorlane
