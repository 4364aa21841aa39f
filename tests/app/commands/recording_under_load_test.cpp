// A long recording, time-compressed: the test plays the device's part with a hand-driven
// backend, delivering ten minutes of stereo input faster than real time, and every sample
// must reach the take while the process's memory stays flat.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "app/core/command_registry.hpp"
#include "support/files.hpp"
#include "support/manual_backend.hpp"
#include "support/pcm24_sequence.hpp"
#include "support/process_memory.hpp"
#include "support/recording_sink.hpp"

namespace vorlane {
namespace {

constexpr const char* kTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr uint32_t kRate = 48000;
constexpr size_t kPeriod = 512;
constexpr uint64_t kFrames = 10ull * 60 * kRate;
// The device runs this many times faster than real time. The recording ring holds four
// seconds, so the drain may fall behind by up to 4 s ÷ kSpeedUp of wall time before input
// is lost; a real device, at 1×, gives it the full four seconds.
constexpr double kSpeedUp = 16.0;
// Ten minutes of stereo floats are 230 MB; a recording that held them would pass this.
constexpr uint64_t kMaxGrowth = 64ull << 20;

class RecordingUnderLoad : public testing::Test {
protected:
    RecordingUnderLoad() {
        state_.make_backend = [this] {
            auto backend = std::make_unique<test::ManualBackend>();
            backend_ = backend.get();
            return backend;
        };
    }

    CommandResult call(std::string_view name, Json args = Json::object()) { return registry_.call(name, args); }
    void ok(std::string_view name, Json args = Json::object()) {
        auto result = call(name, args);
        ASSERT_TRUE(result) << name << ": " << result.error();
    }

    test::TempDir config_home_;
    test::RecordingSink events_;
    HeadlessDesktop desktop_;
    AudioState state_;
    CommandRegistry registry_{state_, events_, desktop_, config_home_.path() / "Vorlane"};
    test::ManualBackend* backend_ = nullptr;
};

TEST_F(RecordingUnderLoad, TenMinutesOfStereoKeepEverySampleWhileMemoryStaysFlat) {
    ASSERT_NO_FATAL_FAILURE(ok("init_audio_engine", {{"sampleRate", kRate}, {"bufferSize", kPeriod}}));
    ASSERT_NO_FATAL_FAILURE(ok("arm_track", {{"trackId", kTrack}}));
    ASSERT_NO_FATAL_FAILURE(ok("set_track_input_assignment",
                               {{"trackId", kTrack}, {"assignment", {{"type", "stereo"}, {"left", 0}, {"right", 1}}}}));
    auto latency = call("get_latency_info");
    ASSERT_TRUE(latency) << latency.error();
    const uint64_t trim = latency->at("compensation_frames");  // recording starts on beat 0: only this is trimmed

    const test::Pcm24Sequence sequence(0x5eed);
    std::vector<float> input;
    test::ResidentPeak memory;
    ASSERT_NO_FATAL_FAILURE(ok("start_recording", {{"projectId", "load-project"}}));
    ASSERT_TRUE(backend_->input) << "start_recording opened no input stream";
    const auto began = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(kPeriod / static_cast<double>(kRate) / kSpeedUp);
    for (uint64_t frame = 0; frame < kFrames; frame += kPeriod) {
        std::this_thread::sleep_until(began + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  period * static_cast<double>(frame / kPeriod)));
        backend_->render(kPeriod);
        sequence.fill(input, 2 * frame, 2 * kPeriod);
        backend_->input(input, 2);
    }
    auto stopped = call("stop_recording");
    memory.stop();
    ASSERT_TRUE(stopped) << stopped.error();

    const uint64_t kept = kFrames - trim;
    EXPECT_EQ(stopped->at("start_frame").get<uint64_t>(), 0u);
    EXPECT_EQ(stopped->at("channels").get<uint16_t>(), 2u);
    EXPECT_EQ(stopped->at("duration_frames").get<uint64_t>(), kept) << "frames lost or added";
    auto check = test::check_sequence(stopped->at("wav_path").get<std::string>(), sequence, 2 * trim);
    EXPECT_EQ(check.error, "");
    EXPECT_EQ(check.samples, 2 * kept);
    EXPECT_EQ(check.mismatches, 0u) << "first wrong sample at frame " << check.first_mismatch.value_or(0) / 2;

    auto mb = [](uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
    const auto report = fmt::format("resident memory: {:.1f} MB before, peak {:.1f} MB, growth {:.1f} MB",
                                    mb(memory.baseline()), mb(memory.peak()), mb(memory.growth()));
    std::cout << report << "\n";
    RecordProperty("memory", report);
    EXPECT_LT(memory.growth(), kMaxGrowth) << report;
}

}  // namespace
}  // namespace vorlane
