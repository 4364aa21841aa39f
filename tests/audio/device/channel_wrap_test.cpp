#include "audio/device/channel_wrap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace vorlane {
namespace {

// Renders frame n of the whole stream as (n + 1, -(n + 1)), so a frame lost, repeated or
// misplaced between passes shows up in the device buffer.
struct CountingRender {
    float next = 1.0f;
    std::vector<size_t>* pass_frames;
    void operator()(std::span<float> stereo) {
        pass_frames->push_back(stereo.size() / 2);
        for (size_t i = 0; i < stereo.size(); i += 2) {
            stereo[i] = next;
            stereo[i + 1] = -next;
            next += 1.0f;
        }
    }
};

struct WrapCase {
    uint16_t device_channels;
    uint32_t max_frames;
    size_t device_frames;
    std::vector<size_t> expected_passes;
};

void PrintTo(const WrapCase& c, std::ostream* out) {
    *out << c.device_frames << " frames on " << c.device_channels << " channels, scratch of " << c.max_frames;
}

class ChannelWrapperTest : public testing::TestWithParam<WrapCase> {};

TEST_P(ChannelWrapperTest, StereoOnFirstTwoChannelsSilenceOnTheRest) {
    const WrapCase& c = GetParam();
    std::vector<size_t> passes;
    ChannelWrapper wrapper(CountingRender{.pass_frames = &passes}, 2, c.device_channels, c.max_frames);

    // Garbage in the device buffer: every sample must be written.
    std::vector<float> device(c.device_frames * c.device_channels, std::numeric_limits<float>::quiet_NaN());
    wrapper(device);

    EXPECT_EQ(passes, c.expected_passes);
    for (size_t frame = 0; frame < c.device_frames; ++frame) {
        const float* samples = device.data() + frame * c.device_channels;
        const auto expected = static_cast<float>(frame + 1);
        ASSERT_EQ(samples[0], expected) << "frame " << frame;
        ASSERT_EQ(samples[1], -expected) << "frame " << frame;
        for (uint16_t channel = 2; channel < c.device_channels; ++channel) {
            ASSERT_EQ(samples[channel], 0.0f) << "frame " << frame << " channel " << channel;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ChannelWrapperTest,
    testing::Values(
        // The stream's own buffer size: one pass.
        WrapCase{.device_channels = 3, .max_frames = 512, .device_frames = 512, .expected_passes = {512}},
        WrapCase{.device_channels = 8, .max_frames = 512, .device_frames = 512, .expected_passes = {512}},
        WrapCase{.device_channels = 8, .max_frames = 64, .device_frames = 1, .expected_passes = {1}},
        // Shorter than the buffer size: one short pass.
        WrapCase{.device_channels = 6, .max_frames = 512, .device_frames = 100, .expected_passes = {100}},
        // Longer than the scratch buffer: passes of at most the buffer size, never growing it.
        WrapCase{.device_channels = 8, .max_frames = 512, .device_frames = 1300, .expected_passes = {512, 512, 276}},
        WrapCase{.device_channels = 4, .max_frames = 256, .device_frames = 512, .expected_passes = {256, 256}}),
    [](const testing::TestParamInfo<WrapCase>& param) {
        const WrapCase& c = param.param;
        return std::to_string(c.device_frames) + "FramesOn" + std::to_string(c.device_channels) + "ChannelsScratch" +
               std::to_string(c.max_frames);
    });

TEST(ChannelWrapper, KeepsRenderingAcrossCallsAndEmptyBuffers) {
    std::vector<size_t> passes;
    ChannelWrapper wrapper(CountingRender{.pass_frames = &passes}, 2, 4, 8);
    std::vector<float> device(8 * 4);
    wrapper(device);
    std::vector<float> empty;
    wrapper(empty);
    wrapper(device);
    EXPECT_EQ(passes, (std::vector<size_t>{8, 8}));
    // The second buffer continues where the first ended.
    EXPECT_EQ(device[0], 9.0f);
    EXPECT_EQ(device[7 * 4 + 1], -16.0f);
}

}  // namespace
}  // namespace vorlane
