/*
 * Runs the device_latency lookups against a test JACK server supplied by the JackTest fixture.
 * Devices must be found by exact name in each direction. Each device's capture and playback
 * latency is read from the server, and the by-name query falls back to the default device while
 * logging the names it was given. A last test with neither a server nor a sound card expects zero
 * latency and no device found.
 */
#include "audio/device/device_latency.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/device/portaudio_backend.hpp"
#include "support/jack_server.hpp"
#include "support/jack_test.hpp"

namespace vorlane {
namespace {

using testing::HasSubstr;

// The server's "system" and "loopback" devices both declare 512 frames of capture
// latency and 1024 frames of playback latency.
class DeviceLatencyOnJack : public test::JackTest {
protected:
    // The base SetUp runs first so the server is in place; a sound card would become the default
    // device and change what the lookups find.
    void SetUp() override {
        JackTest::SetUp();
        if (test::has_sound_card()) {
            GTEST_SKIP() << "this machine's sound card would be the default device";
        }
    }
};

TEST_F(DeviceLatencyOnJack, FindsDevicesByExactNameInTheirDirection) {
    // Each case gives a name, a direction and the expected device index, or none when the name
    // must not match.
    const struct {
        const char* name;
        bool is_input;
        std::optional<uint32_t> device;
    } cases[] = {
        {"system", true, 0},    {"system", false, 0},  {"loopback", true, 1}, {"loopback", false, 1},
        {"System", true, {}},   {"loopback ", false, {}}, {"", true, {}},
    };
    // "system" is device 0 and "loopback" is device 1 in both directions. "System", "loopback "
    // and "" find nothing, so matching is case-sensitive, keeps spaces and never matches an empty
    // name.
    for (const auto& c : cases) {
        EXPECT_EQ(device_latency::find_device_by_name(c.name, c.is_input), c.device)
            << '"' << c.name << "\" " << (c.is_input ? "input" : "output");
    }
}

TEST_F(DeviceLatencyOnJack, ReadsJackPortLatencyRanges) {
    for (uint32_t device : {0u, 1u}) {
        // Both devices give 512 capture frames and 1024 playback frames at 48000 Hz.
        EXPECT_EQ(device_latency::get_device_latency(device, true, 48000), 512u) << device;
        EXPECT_EQ(device_latency::get_device_latency(device, false, 48000), 1024u) << device;
    }
    // A place beyond the device list reads as no latency.
    EXPECT_EQ(device_latency::get_device_latency(99, true, 48000), 0u);
    // UINT32_MAX must not wrap round into a valid index.
    EXPECT_EQ(device_latency::get_device_latency(UINT32_MAX, false, 48000), 0u);
}

// Unknown names still give the default device's latencies, but the log line repeats the names as
// given, and "default" stands for a name not given.
TEST_F(DeviceLatencyOnJack, QueryByNameFallsBackToTheDefaultAndLogsTheGivenNames) {
    const struct {
        std::optional<std::string> input;
        std::optional<std::string> output;
        const char* line;
    } cases[] = {
        {std::nullopt, std::nullopt,
         "[device_latency] JACK latency: input=512 (default) output=1024 (default) frames\n"},
        {"loopback", "system", "[device_latency] JACK latency: input=512 (loopback) output=1024 (system) frames\n"},
        {"no such input", "no such output",
         "[device_latency] JACK latency: input=512 (no such input) output=1024 (no such output) frames\n"},
    };
    PortAudioBackend backend;
    for (const auto& c : cases) {
        // stderr is captured around each query, so each case sees only its own log line.
        testing::internal::CaptureStderr();
        DeviceLatency latency = backend.query_device_latency_by_name(c.input, c.output, 48000);
        std::string log = testing::internal::GetCapturedStderr();
        // Every case gives the same latencies because every name resolves to a device that
        // declares 512 and 1024.
        EXPECT_EQ(latency, (DeviceLatency{.input_frames = 512, .output_frames = 1024}));
        EXPECT_THAT(log, HasSubstr(c.line));
    }
}

TEST(DeviceLatencyWithoutDevices, AnswersZeroForBothDirections) {
    if (test::has_sound_card()) {
        GTEST_SKIP() << "this machine has a sound card";
    }
    // no_server lives for the whole test, so no JACK server is reachable.
    test::NoJackServer no_server;
    testing::internal::CaptureStderr();
    DeviceLatency latency = device_latency::query_device_latency_by_name("system", std::nullopt, 48000);
    std::string log = testing::internal::GetCapturedStderr();
    // Both directions are zero, equal to a default-constructed DeviceLatency.
    EXPECT_EQ(latency, DeviceLatency{});
    // The log still names the given input and marks the output that was not given as default.
    EXPECT_THAT(log, HasSubstr(" latency: input=0 (system) output=0 (default) frames\n"));
    EXPECT_EQ(device_latency::find_device_by_name("system", true), std::nullopt);
}

}  // namespace
}  // namespace vorlane
