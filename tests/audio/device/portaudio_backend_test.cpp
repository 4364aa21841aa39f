/*
 * Runs PortAudioBackend against a test JACK server whose devices are "system" (2 in, 2 out, the
 * default) and "loopback" (8 channels, its playback fed back to its capture). Probe callbacks
 * count calls and check buffer sizes on the audio thread through atomics, while the test thread
 * polls them with wait_until. The tests cover listing, opening and replacing streams, widening
 * stereo to wide devices, full-duplex reuse, latency, fallbacks, error texts, closing, a server
 * that quits, and a machine with no devices. Callbacks capture locals, so streams must stop before
 * those locals go.
 */
#include "audio/device/portaudio_backend.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "support/files.hpp"
#include "support/jack_server.hpp"
#include "support/jack_test.hpp"
#include "support/stderr_capture.hpp"
#include "support/wait.hpp"

namespace vorlane {
namespace {

using testing::HasSubstr;
using test::wait_until;

// Matches the loopback width the server is started with, which is also the channel count expected
// of that device.
constexpr uint16_t kLoopbackChannels = 8;

// The engine always asks for stereo; only the buffer size and rate vary.
EngineConfig config_with(uint32_t buffer_size, uint32_t sample_rate = 48000) {
    return EngineConfig{.sample_rate = sample_rate, .buffer_size = buffer_size, .channels = 2};
}

// Lets ASSERT_TRUE print the backend's error text when an open fails.
testing::AssertionResult opened(const std::expected<void, AudioError>& result) {
    if (result) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << result.error().to_string();
}

// Counts output callbacks and checks each buffer's size; fills it with a constant pair.
struct OutputProbe {
    // Frames times 2, since output buffers are always stereo.
    size_t expected_samples;
    float left = 0.0f;
    float right = 0.0f;
    // Atomic because the callback runs on the audio thread while the test thread reads.
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> wrong_sizes{0};

    OutputCallback callback() {
        // The lambda captures this, so the probe must outlive any stream using its callback.
        return [this](std::span<float> interleaved) {
            if (interleaved.size() != expected_samples) {
                wrong_sizes.fetch_add(1);
            }
            // Only whole pairs are written; a trailing odd sample would be left as it is.
            for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
                interleaved[i] = left;
                interleaved[i + 1] = right;
            }
            calls.fetch_add(1);
        };
    }
};

// Counts input callbacks, checks buffer and channel counts, and watches for a constant
// pair on channels 0 and 1 with silence on every other channel.
struct InputProbe {
    // Frames times the device's native channels.
    size_t expected_samples;
    uint16_t expected_channels;
    float left = 0.0f;
    float right = 0.0f;
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> wrong_sizes{0};
    std::atomic<uint64_t> pair_frames{0};       // frames carrying (left, right)
    std::atomic<uint64_t> noisy_extra_frames{0};  // frames with sound beyond channel 1

    InputCallback callback() {
        return [this](std::span<const float> interleaved, uint16_t channels) {
            if (interleaved.size() != expected_samples || channels != expected_channels) {
                wrong_sizes.fetch_add(1);
            }
            // A channel count of 0 would divide by zero, so it counts as no frames.
            const size_t frames = channels == 0 ? 0 : interleaved.size() / channels;
            for (size_t frame = 0; frame < frames; ++frame) {
                const float* samples = interleaved.data() + frame * channels;
                if (channels >= 2 && samples[0] == left && samples[1] == right) {
                    pair_frames.fetch_add(1);
                }
                for (uint16_t channel = 2; channel < channels; ++channel) {
                    // One channel with sound is enough; break makes the frame count once.
                    if (samples[channel] != 0.0f) {
                        noisy_extra_frames.fetch_add(1);
                        break;
                    }
                }
            }
            calls.fetch_add(1);
        };
    }
};

// The server's devices: "system" (2 in, 2 out, the default) and "loopback"
// (8 in, 8 out). These tests need them to be the machine's only devices.
class PortAudioBackendOnJack : public test::JackTest {
protected:
    // One server serves the whole suite, started with an 8-channel loopback.
    static void SetUpTestSuite() { start_server({.loopback_channels = kLoopbackChannels}); }
    void SetUp() override {
        JackTest::SetUp();
        // A sound card would become the default device instead of "system".
        if (test::has_sound_card()) {
            GTEST_SKIP() << "this machine's sound card would be the default device";
        }
    }
};

TEST_F(PortAudioBackendOnJack, ListsDevicesByDirectionWithDefaultsAndChannelCounts) {
    PortAudioBackend backend;
    const std::vector<AudioDeviceInfo> expected = {
        {.id = "system", .name = "system", .is_default = true, .channel_count = 2},
        {.id = "loopback", .name = "loopback", .is_default = false, .channel_count = kLoopbackChannels},
    };
    // Both directions must list the same devices in the same order, with "system" marked default.
    auto inputs = backend.enumerate_input_devices();
    ASSERT_TRUE(inputs) << inputs.error().to_string();
    EXPECT_EQ(*inputs, expected);
    auto outputs = backend.enumerate_output_devices();
    ASSERT_TRUE(outputs) << outputs.error().to_string();
    EXPECT_EQ(*outputs, expected);
}

// For 128 and 2048 as well as 512, wrong_sizes must stay 0, so each callback gets exactly the
// configured frames even though JACK cycles stay at 512.
TEST_F(PortAudioBackendOnJack, OutputStreamDeliversFixedStereoBuffersAndMeasuresLatency) {
    // JACK runs 512-frame periods; the stream adapts other sizes to them.
    for (uint32_t buffer : {512u, 128u, 2048u}) {
        SCOPED_TRACE(buffer);
        PortAudioBackend backend;
        OutputProbe probe{.expected_samples = buffer * 2};
        testing::internal::CaptureStderr();
        auto result = backend.open_output_stream(config_with(buffer), probe.callback());
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened(result));
        // The log states the requested, native and chosen channel counts.
        EXPECT_THAT(log, HasSubstr("[audio] opening output stream: requested 2ch, native 2ch, using 2ch\n"));

        ASSERT_TRUE(wait_until([&] { return probe.calls >= 20; }));
        EXPECT_EQ(probe.wrong_sizes, 0u);
        // JACK declares 1024 frames of playback latency for "system" (two periods).
        EXPECT_EQ(backend.output_latency_frames(), 1024u);
        // No input was opened, so there is no input latency.
        EXPECT_EQ(backend.input_latency_frames(), 0u);
    }
}

// The input callback gets every native channel of its device, not the engine's 2.
TEST_F(PortAudioBackendOnJack, InputStreamDeliversAllNativeChannelsAndMeasuresLatency) {
    const struct {
        std::optional<std::string> device;
        uint16_t channels;
    } cases[] = {{std::nullopt, 2}, {"loopback", kLoopbackChannels}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.value_or("default"));
        PortAudioBackend backend;
        // nullopt selects the default device.
        backend.set_input_device(c.device);
        InputProbe probe{.expected_samples = 512u * c.channels, .expected_channels = c.channels};
        testing::internal::CaptureStderr();
        auto result = backend.open_input_stream(config_with(512), probe.callback());
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened(result));
        EXPECT_THAT(log, HasSubstr(fmt::format("[audio] opening input stream: {} native channels\n", c.channels)));

        ASSERT_TRUE(wait_until([&] { return probe.calls >= 20; }));
        EXPECT_EQ(probe.wrong_sizes, 0u);
        // JACK declares 512 frames of capture latency (one period).
        EXPECT_EQ(backend.input_latency_frames(), 512u);
        EXPECT_EQ(backend.output_latency_frames(), 0u);
    }
}

// Output on "loopback" is widened to 8 channels, with engine stereo on channels 0 and 1, and the
// loopback must bring back exactly that pair with silence on channels 2 to 7.
TEST_F(PortAudioBackendOnJack, WideDeviceCarriesEngineStereoOnItsFirstChannelsAndSilenceOnTheRest) {
    // "loopback" plays its 8 playback channels back on its 8 capture channels.
    PortAudioBackend backend;
    backend.set_output_device("loopback");
    backend.set_input_device("loopback");
    OutputProbe output{.expected_samples = 512 * 2, .left = 0.25f, .right = -0.5f};
    InputProbe input{.expected_samples = 512u * kLoopbackChannels,
                     .expected_channels = kLoopbackChannels,
                     .left = 0.25f,
                     .right = -0.5f};

    testing::internal::CaptureStderr();
    auto opened_output = backend.open_output_stream(config_with(512), output.callback());
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened(opened_output));
    EXPECT_THAT(log, HasSubstr("[audio] opening output stream: requested 2ch, native 8ch, using 8ch\n"));
    ASSERT_TRUE(opened(backend.open_input_stream(config_with(512), input.callback())));

    // The engine still renders stereo buffers of the stream's size.
    ASSERT_TRUE(wait_until([&] { return input.pair_frames >= 4096; }));
    EXPECT_EQ(output.wrong_sizes, 0u);
    EXPECT_EQ(input.wrong_sizes, 0u);
    // No frame had sound beyond channel 1, so the widened channels were written as silence.
    EXPECT_EQ(input.noisy_extra_frames, 0u);
}

// JACK's period stays 512 frames; the engine's buffers may be smaller or larger. A ramp
// played to "loopback" comes back with no frame lost or repeated.
TEST_F(PortAudioBackendOnJack, EveryFrameComesBackOnceWhateverTheBufferSize) {
    // The buffer sizes are below, equal to and above the JACK period.
    for (uint32_t buffer : {128u, 512u, 2048u}) {
        SCOPED_TRACE(buffer);
        uint32_t next = 0;  // both touched by the audio thread only
        float last = 0.0f;
        std::atomic<uint64_t> arrived{0};
        std::atomic<uint64_t> broken{0};
        auto ramp = [&next](std::span<float> out) {
            for (size_t i = 0; i + 1 < out.size(); i += 2) {
                out[i] = static_cast<float>(next++ % 65535 + 1);  // 1..65535, never silence
                out[i + 1] = 0.0f;
            }
        };
        auto check = [&](std::span<const float> in, uint16_t channels) {
            // Any callback of the wrong length counts as broken.
            if (in.size() != size_t{buffer} * channels) broken.fetch_add(1);
            for (size_t frame = 0; frame < in.size() / channels; ++frame) {
                const float value = in[frame * channels];
                if (last == 0.0f && value == 0.0f) continue;  // before the ramp comes round
                // Each frame must be one more than the one before, wrapping from 65535 to 1; a
                // lost frame skips a value, and a repeated frame repeats one.
                if (last != 0.0f && value != (last == 65535.0f ? 1.0f : last + 1.0f)) broken.fetch_add(1);
                last = value;
                arrived.fetch_add(1);
            }
        };
        PortAudioBackend backend;  // after what its streams use, so the streams stop first
        backend.set_output_device("loopback");
        backend.set_input_device("loopback");
        ASSERT_TRUE(opened(backend.open_output_stream(config_with(buffer), ramp)));
        ASSERT_TRUE(opened(backend.open_input_stream(config_with(buffer), check)));
        // 48000 frames is one second at 48000 Hz, all of which must arrive in order.
        ASSERT_TRUE(wait_until([&] { return arrived >= 48000; }));
        EXPECT_EQ(broken, 0u);
    }
}

TEST_F(PortAudioBackendOnJack, PortsCanBeJoinedIntoALoopbackThroughTheServer) {
    // The other loopback: the engine's own ports ("<client>:out_N" to "<client>:in_N"),
    // here on the default device, whose capture ports only bring silence.
    PortAudioBackend backend;
    OutputProbe output{.expected_samples = 512 * 2, .left = 0.125f, .right = 0.0f};
    InputProbe input{.expected_samples = 512 * 2, .expected_channels = 2, .left = 0.125f, .right = 0.0f};
    ASSERT_TRUE(opened(backend.open_output_stream(config_with(512), output.callback())));
    ASSERT_TRUE(opened(backend.open_input_stream(config_with(512), input.callback())));
    ASSERT_TRUE(wait_until([&] { return input.calls >= 5; }));
    // Before the ports are connected the default device's capture is silent, so the pair has not
    // arrived.
    EXPECT_EQ(input.pair_frames, 0u);

    // The client numbers its ports on from those of its earlier streams, so the
    // names are looked up rather than assumed.
    const std::string client = test::JackServer::engine_client();
    // Returns the first port listed by jack_lsp whose name starts with prefix, or an empty string
    // if none does.
    auto first_port = [&](const std::string& prefix) {
        std::istringstream ports(test::run({"jack_lsp", "-s", server().name()}).out);
        for (std::string port; std::getline(ports, port);) {
            if (port.starts_with(prefix)) return port;
        }
        return std::string();
    };
    // Connects the engine's first output port to its first input port through the server.
    auto connected = server().connect(first_port(client + ":out_"), first_port(client + ":in_"));
    ASSERT_TRUE(connected) << connected.error();
    // Once connected, the played pair comes back on the input.
    EXPECT_TRUE(wait_until([&] { return input.pair_frames >= 4096; }));
}

// An input on the output's device rides on one full-duplex stream: every cycle renders
// the output, then hands over that same cycle's input, on the same thread.
TEST_F(PortAudioBackendOnJack, InputOnTheOutputsDeviceRidesOnOneFullDuplexStream) {
    PortAudioBackend backend;
    std::atomic<int> last{0};  // 1: an output was rendered, 2: an input followed it
    std::atomic<std::thread::id> output_thread;
    std::atomic<uint64_t> inputs{0};
    std::atomic<uint64_t> unpaired{0};
    // The render callback records that an output ran and on which thread.
    OutputCallback render = [&](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        output_thread = std::this_thread::get_id();
        last = 1;
    };
    InputCallback capture = [&](std::span<const float> in, uint16_t channels) {
        // An input counts as paired only if an output ran just before it, on the same thread, and
        // its buffer holds 512 frames of its channels. exchange marks the input, so two inputs in
        // a row without an output between them are unpaired.
        bool paired = last.exchange(2) == 1 && output_thread.load() == std::this_thread::get_id() &&
                      in.size() == 512u * channels;
        unpaired += paired ? 0 : 1;
        ++inputs;
    };
    ASSERT_TRUE(opened(backend.open_output_stream(config_with(512), render)));
    testing::internal::CaptureStderr();
    // This second open reopens the output as one full-duplex stream, and the log says so.
    ASSERT_TRUE(opened(backend.open_input_stream(config_with(512), capture)));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("[audio] output stream reopened full-duplex with 2 input channels\n"));
    ASSERT_TRUE(wait_until([&] { return inputs >= 50; }));
    EXPECT_EQ(unpaired, 0u);
    // Input latency now comes from the capture side: 512 frames.
    EXPECT_EQ(backend.input_latency_frames(), 512u);

    // Another input (a new routing, a recording) takes over at a cycle boundary, without
    // reopening anything.
    InputProbe next{.expected_samples = 512 * 2, .expected_channels = 2};
    testing::internal::CaptureStderr();
    // A replacement input must not reopen the stream.
    ASSERT_TRUE(opened(backend.open_input_stream(config_with(512), next.callback())));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(HasSubstr("full-duplex")));
    ASSERT_TRUE(wait_until([&] { return next.calls >= 20; }));
    // Once the new callback runs, the old one must have stopped, so its count stays the same while
    // 20 more cycles pass.
    uint64_t taken_over = inputs;
    ASSERT_TRUE(wait_until([&] { return next.calls >= 40; }));
    EXPECT_EQ(inputs, taken_over);
    EXPECT_EQ(next.wrong_sizes, 0u);
}

// With the input on "loopback" and the output on the default device, the input opens a separate
// stream at its own 8-channel width, with no full-duplex message.
TEST_F(PortAudioBackendOnJack, InputOnAnotherDeviceGetsAStreamOfItsOwn) {
    PortAudioBackend backend;
    backend.set_input_device("loopback");
    OutputProbe output{.expected_samples = 512 * 2};
    InputProbe input{.expected_samples = 512 * kLoopbackChannels, .expected_channels = kLoopbackChannels};
    ASSERT_TRUE(opened(backend.open_output_stream(config_with(512), output.callback())));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(opened(backend.open_input_stream(config_with(512), input.callback())));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(HasSubstr("full-duplex")));
    ASSERT_TRUE(wait_until([&] { return input.calls >= 20 && output.calls >= 20; }));
    EXPECT_EQ(input.wrong_sizes, 0u);
}

TEST_F(PortAudioBackendOnJack, UnknownDeviceNameFallsBackToTheDefaultDevice) {
    PortAudioBackend backend;
    backend.set_output_device("no such device");
    // The trailing space leaves the name unmatched.
    backend.set_input_device("loopback ");  // names match byte for byte
    // An unmatched input name reports the default device's 2 channels.
    EXPECT_EQ(backend.input_channel_count(), 2);

    OutputProbe output{.expected_samples = 512 * 2};
    InputProbe input{.expected_samples = 512 * 2, .expected_channels = 2};
    auto opened_output = backend.open_output_stream(config_with(512), output.callback());
    ASSERT_TRUE(opened(opened_output));
    auto opened_input = backend.open_input_stream(config_with(512), input.callback());
    ASSERT_TRUE(opened(opened_input));
    ASSERT_TRUE(wait_until([&] { return output.calls >= 10 && input.calls >= 10; }));
    EXPECT_EQ(output.wrong_sizes, 0u);
    EXPECT_EQ(input.wrong_sizes, 0u);
}

TEST_F(PortAudioBackendOnJack, InputChannelCountFollowsTheChosenDevice) {
    PortAudioBackend backend;
    EXPECT_EQ(backend.input_channel_count(), 2);
    backend.set_input_device("loopback");
    EXPECT_EQ(backend.input_channel_count(), kLoopbackChannels);
    backend.set_input_device("system");
    EXPECT_EQ(backend.input_channel_count(), 2);
    backend.set_input_device(std::nullopt);
    EXPECT_EQ(backend.input_channel_count(), 2);
}

TEST_F(PortAudioBackendOnJack, OpeningReplacesTheRunningStreamAndAFailedOpenKeepsIt) {
    PortAudioBackend backend;
    OutputProbe first{.expected_samples = 512 * 2};
    OutputProbe second{.expected_samples = 256 * 2};
    OutputProbe rejected{.expected_samples = 0};
    ASSERT_TRUE(opened(backend.open_output_stream(config_with(512), first.callback())));
    ASSERT_TRUE(wait_until([&] { return first.calls >= 3; }));

    // A buffer size of 0 is rejected, and the failure must leave the running stream playing.
    auto failed = backend.open_output_stream(config_with(0), rejected.callback());
    ASSERT_FALSE(failed);
    uint64_t before = first.calls;
    EXPECT_TRUE(wait_until([&] { return first.calls >= before + 5; })) << "a failed open stopped the stream";

    // A successful open stops the old stream before it returns.
    ASSERT_TRUE(opened(backend.open_output_stream(config_with(256), second.callback())));
    // The first stream was closed before the open returned: it never runs again.
    uint64_t first_calls = first.calls;
    ASSERT_TRUE(wait_until([&] { return second.calls >= 20; }));
    EXPECT_EQ(first.calls, first_calls);
    EXPECT_EQ(second.wrong_sizes, 0u);
    // The rejected callback was never called.
    EXPECT_EQ(rejected.calls, 0u);
}

TEST_F(PortAudioBackendOnJack, ClosingStopsEachDirectionAndCanBeRepeated) {
    PortAudioBackend backend;
    OutputProbe output{.expected_samples = 512 * 2};
    InputProbe input{.expected_samples = 512 * 2, .expected_channels = 2};
    ASSERT_TRUE(opened(backend.open_output_stream(config_with(512), output.callback())));
    ASSERT_TRUE(opened(backend.open_input_stream(config_with(512), input.callback())));
    ASSERT_TRUE(wait_until([&] { return output.calls >= 3 && input.calls >= 3; }));

    // Closing the output leaves the input running.
    backend.close_output_stream();
    uint64_t output_calls = output.calls;
    uint64_t input_before = input.calls;
    ASSERT_TRUE(wait_until([&] { return input.calls >= input_before + 10; })) << "closing the output stopped the input";
    EXPECT_EQ(output.calls, output_calls);

    backend.close_input_stream();
    uint64_t input_calls = input.calls;
    // Closing each direction a second time has no effect.
    backend.close_input_stream();
    backend.close_output_stream();
    // Reopening after a close works, and the closed input stays silent meanwhile.
    OutputProbe reopened{.expected_samples = 512 * 2};
    ASSERT_TRUE(opened(backend.open_output_stream(config_with(512), reopened.callback())));
    ASSERT_TRUE(wait_until([&] { return reopened.calls >= 10; }));
    // The input stays closed while the output is reopened.
    EXPECT_EQ(input.calls, input_calls);
}

// Each error text is the backend layer's own message after the "stream error: " prefix, and both
// directions must fail alike.
TEST_F(PortAudioBackendOnJack, BadStreamSettingsFailWithTheLayersOwnText) {
    const struct {
        uint32_t buffer_size;
        uint32_t sample_rate;
        const char* error;
    } cases[] = {
        {0, 48000, "stream error: Buffer too small"},
        {kMaxBufferFrames + 1, 48000, "stream error: Buffer too big"},
        {4'000'000'000u, 48000, "stream error: Buffer too big"},
        {512, 44100, "stream error: Invalid sample rate"},  // JACK runs at 48000 only
        {512, 0, "stream error: Invalid sample rate"},
    };
    // One backend serves every case, so each failure must leave it usable for the next.
    PortAudioBackend backend;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        OutputProbe output{.expected_samples = 0};
        InputProbe input{.expected_samples = 0, .expected_channels = 0};
        auto opened_output = backend.open_output_stream(config_with(c.buffer_size, c.sample_rate), output.callback());
        ASSERT_FALSE(opened_output);
        // The kind is checked only for the output, and it must be Stream.
        EXPECT_EQ(opened_output.error().kind(), AudioError::Kind::Stream);
        EXPECT_EQ(opened_output.error().to_string(), c.error);
        auto opened_input = backend.open_input_stream(config_with(c.buffer_size, c.sample_rate), input.callback());
        ASSERT_FALSE(opened_input);
        EXPECT_EQ(opened_input.error().to_string(), c.error);
    }
}

// Other backend instances that list devices and are then destroyed must not stop the first
// backend's stream.
TEST_F(PortAudioBackendOnJack, BackendsComingAndGoingLeaveARunningStreamAlone) {
    auto engine_backend = std::make_unique<PortAudioBackend>();
    OutputProbe output{.expected_samples = 512 * 2};
    ASSERT_TRUE(opened(engine_backend->open_output_stream(config_with(512), output.callback())));
    for (int i = 0; i < 3; ++i) {
        PortAudioBackend listing;
        ASSERT_TRUE(listing.enumerate_output_devices());
    }
    uint64_t before = output.calls;
    EXPECT_TRUE(wait_until([&] { return output.calls >= before + 20; }));
}

// A listing taken while no server runs comes back empty, and the next listing sees both devices
// again, so the list is not cached.
TEST_F(PortAudioBackendOnJack, DeviceListIsReadAfreshAtEachListing) {
    PortAudioBackend backend;
    {
        test::NoJackServer no_server;
        auto outputs = backend.enumerate_output_devices();
        ASSERT_TRUE(outputs);
        EXPECT_TRUE(outputs->empty());
    }
    auto outputs = backend.enumerate_output_devices();
    ASSERT_TRUE(outputs);
    EXPECT_EQ(outputs->size(), 2u);
}

// Run-time faults, then a server that quits under a running stream and another that
// starts: the stream fails with the reason, closes at once, and the same backend opens
// a stream on the new server.
TEST(PortAudioBackendServerQuits, TheStreamFailsClosesAtOnceAndTheNextServerIsReached) {
    if (test::has_sound_card()) GTEST_SKIP() << "this machine's sound card would be the default device";
    // log captures stderr for the whole test, so wait_until can look for lines written from the
    // audio thread.
    test::StderrCapture log;
    // The test starts its own server so it can end it.
    auto server = test::JackServer::start();
    ASSERT_TRUE(server) << server.error();
    PortAudioBackend backend;
    std::atomic<uint64_t> calls{0};
    ASSERT_TRUE(opened(backend.open_output_stream(config_with(512), [&](std::span<float> interleaved) {
        std::fill(interleaved.begin(), interleaved.end(), 0.0f);
        // Missing JACK's deadline once makes an xrun.
        if (calls.fetch_add(1) == 10) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    })));
    EXPECT_TRUE(wait_until([&] { return log.contains("[jack] audio output stream error: xrun"); }));
    // The xrun is logged, but output_failure stays empty.
    EXPECT_EQ(backend.output_failure(), std::nullopt) << "an xrun is no failure";

    // Resetting the handle ends the server under the running stream.
    server->reset();
    ASSERT_TRUE(wait_until([&] { return backend.output_failure().has_value(); }));
    // The reason is kept as a stream error until the stream is closed.
    EXPECT_EQ(backend.output_failure(), AudioError::stream("the JACK server quit"));
    EXPECT_TRUE(wait_until([&] { return log.contains("[jack] audio output stream error: the JACK server quit\n"); }));
    // No input was opened, so input_failure stays empty.
    EXPECT_EQ(backend.input_failure(), std::nullopt) << "an input that is not there failed";
    const auto closing = std::chrono::steady_clock::now();
    backend.close_output_stream();
    // Closing must return within 2 seconds even though the server is gone.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
    EXPECT_EQ(backend.output_failure(), std::nullopt) << "a closed stream still tells its failure";
    auto without_server = backend.open_output_stream(config_with(512), [](std::span<float>) {});
    ASSERT_FALSE(without_server);
    // With no server, opening fails with no_device.
    EXPECT_EQ(without_server.error(), AudioError::no_device());

    // The same backend reaches a new server without being rebuilt.
    auto next = test::JackServer::start();
    ASSERT_TRUE(next) << next.error();
    OutputProbe output{.expected_samples = 512 * 2};
    InputProbe input{.expected_samples = 512 * 2, .expected_channels = 2};
    ASSERT_TRUE(opened(backend.open_output_stream(config_with(512), output.callback())));
    ASSERT_TRUE(opened(backend.open_input_stream(config_with(512), input.callback())));
    EXPECT_TRUE(wait_until([&] { return output.calls >= 20 && input.calls >= 20; }));
    EXPECT_EQ(output.wrong_sizes, 0u);
    EXPECT_EQ(backend.output_failure(), std::nullopt);
    backend.close_input_stream();
    backend.close_output_stream();
}

// With no JACK server and no sound card there is no device at all.
class PortAudioBackendWithoutDevices : public testing::Test {
protected:
    void SetUp() override {
        if (test::has_sound_card()) {
            GTEST_SKIP() << "this machine has a sound card";
        }
    }
    // The member keeps any JACK server away for each test.
    test::NoJackServer no_server_;
};

TEST_F(PortAudioBackendWithoutDevices, ListsNothing) {
    PortAudioBackend backend;
    auto inputs = backend.enumerate_input_devices();
    ASSERT_TRUE(inputs) << inputs.error().to_string();
    EXPECT_TRUE(inputs->empty());
    auto outputs = backend.enumerate_output_devices();
    ASSERT_TRUE(outputs) << outputs.error().to_string();
    EXPECT_TRUE(outputs->empty());
}

TEST_F(PortAudioBackendWithoutDevices, OpeningEitherDirectionFailsWithNoDevice) {
    PortAudioBackend backend;
    // Even a named device cannot be found when there are no devices.
    backend.set_output_device("system");
    OutputProbe output{.expected_samples = 0};
    InputProbe input{.expected_samples = 0, .expected_channels = 0};
    auto opened_output = backend.open_output_stream(config_with(512), output.callback());
    ASSERT_FALSE(opened_output);
    EXPECT_EQ(opened_output.error(), AudioError::no_device());
    EXPECT_EQ(opened_output.error().to_string(), "no audio device found");
    auto opened_input = backend.open_input_stream(config_with(512), input.callback());
    ASSERT_FALSE(opened_input);
    EXPECT_EQ(opened_input.error(), AudioError::no_device());
    // With no device the input channel count falls back to 1, and both latencies read 0.
    EXPECT_EQ(backend.input_channel_count(), 1);
    EXPECT_EQ(backend.input_latency_frames(), 0u);
    EXPECT_EQ(backend.output_latency_frames(), 0u);
}

}  // namespace
}  // namespace vorlane
