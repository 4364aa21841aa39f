// The latency compensation worked out from the backend's figures and the manual offset.
#include "audio/engine/latency.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/manual_backend.hpp"

namespace vorlane {
namespace {

TEST(LatencyCompensation, IsTheBufferPlusTheInputDevicesLatencyPlusTheOffsetAndNeverBelowZero) {
    test::ManualBackend backend;
    backend.device_latency = DeviceLatency{.input_frames = 100, .output_frames = 1000};
    LatencyCompensation latency(backend, EngineConfig{48000, 512, 2});
    EXPECT_EQ(latency.frames(), 0u) << "nothing is worked out before the first update";

    struct Case {
        int64_t offset;
        uint64_t frames;
    };
    // The output device's latency is not compensated.
    const Case cases[] = {
        {0, 612},
        {40, 652},
        {-12, 600},
        {-612, 0},
        {-613, 0},
        {std::numeric_limits<int64_t>::min(), 0},
    };
    // 512 + 100 + offset, so 0 gives 612 and −612 exactly cancels it. Anything lower, down to the
    // int64 minimum, must give 0 without wrapping.
    for (const auto& c : cases) {
        latency.set_manual_offset(c.offset);
        EXPECT_EQ(latency.frames(), c.frames) << c.offset;
    }
}

TEST(LatencyCompensation, AnUpdateAsksTheBackendAgain) {
    test::ManualBackend backend;
    LatencyCompensation latency(backend, EngineConfig{44100, 256, 2});
    latency.set_manual_offset(-6);
    // The backend's default figures add nothing here: 256 − 6 = 250.
    EXPECT_EQ(latency.frames(), 250u);
    backend.device_latency.input_frames = 300;
    // frames() returns the stored result, so a changed backend figure shows only after update()
    // asks again: 256 + 300 − 6 = 550.
    EXPECT_EQ(latency.frames(), 250u);
    latency.update();
    EXPECT_EQ(latency.frames(), 550u);
}

}  // namespace
}  // namespace vorlane
