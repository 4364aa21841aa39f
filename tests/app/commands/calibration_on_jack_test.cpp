// The latency calibration on a real audio server, through the commands as the interface
// sends them: on JACK's loopback device it must find the offset that lines a take of a
// click file up with its source to the frame; on the silent "system" capture it must hear
// nothing and leave the offset alone; and the offset it finds belongs to its device pair.
//
// JACK declares its latencies exactly, so the engine's own compensation would already be
// right; the devices here understate their input latency, as many drivers do, and the
// calibration has that much to find.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "app/commands/commands_on_jack.hpp"
#include "app/takes/latency_calibration.hpp"
#include "audio/codec/wav.hpp"
#include "support/click_alignment.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

constexpr const char* kSourceTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kRecordTrack = "0d9b7c11-52e4-4a8f-9c3d-7e6f5a4b3c2d";
constexpr uint32_t kRate = 48000;
constexpr uint64_t kSourceFrames = 6 * kRate;
constexpr uint64_t kTakeFrames = 3 * kRate;
constexpr double kMaxError = 2500.0;  // a quarter of the clicks' shortest spacing
constexpr uint32_t kUnderstated = 300;  // frames of input latency the devices do not declare

// The device backend, with every device declaring `kUnderstated` frames less input latency
// than it has.
class UnderstatingBackend : public AudioBackend {
public:
    explicit UnderstatingBackend(std::unique_ptr<AudioBackend> inner) : inner_(std::move(inner)) {}

    std::expected<std::vector<AudioDeviceInfo>, AudioError> enumerate_input_devices() override {
        return inner_->enumerate_input_devices();
    }
    std::expected<std::vector<AudioDeviceInfo>, AudioError> enumerate_output_devices() override {
        return inner_->enumerate_output_devices();
    }
    std::expected<void, AudioError> open_output_stream(const EngineConfig& config, OutputCallback callback) override {
        return inner_->open_output_stream(config, std::move(callback));
    }
    void close_output_stream() override { inner_->close_output_stream(); }
    std::expected<void, AudioError> open_input_stream(const EngineConfig& config, InputCallback callback) override {
        return inner_->open_input_stream(config, std::move(callback));
    }
    void close_input_stream() override { inner_->close_input_stream(); }
    std::optional<AudioError> output_failure() const override { return inner_->output_failure(); }
    std::optional<AudioError> input_failure() const override { return inner_->input_failure(); }
    uint64_t input_latency_frames() const override { return inner_->input_latency_frames(); }
    uint64_t output_latency_frames() const override { return inner_->output_latency_frames(); }
    void set_input_device(std::optional<std::string> name) override { inner_->set_input_device(std::move(name)); }
    void set_output_device(std::optional<std::string> name) override { inner_->set_output_device(std::move(name)); }
    uint16_t input_channel_count() override { return inner_->input_channel_count(); }
    DeviceLatency query_device_latency_by_name(const std::optional<std::string>& input_device,
                                               const std::optional<std::string>& output_device,
                                               uint32_t sample_rate) override {
        DeviceLatency declared = inner_->query_device_latency_by_name(input_device, output_device, sample_rate);
        declared.input_frames -= std::min(declared.input_frames, kUnderstated);
        return declared;
    }

private:
    std::unique_ptr<AudioBackend> inner_;
};


// Points TMPDIR, where the calibration keeps its recording, at `dir` for its lifetime, so
// what a calibration leaves is told apart from other runs'.
class TmpDirVariable {
public:
    explicit TmpDirVariable(const std::filesystem::path& dir) {
        if (const char* old = std::getenv("TMPDIR")) previous_ = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDirVariable() {
        if (previous_) {
            ::setenv("TMPDIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    TmpDirVariable(const TmpDirVariable&) = delete;
    TmpDirVariable& operator=(const TmpDirVariable&) = delete;

private:
    std::optional<std::string> previous_;
};

class CalibrationOnJack : public test::CommandsOnJack {
protected:
    CalibrationOnJack() {
        state_->make_backend = [] { return std::make_unique<UnderstatingBackend>(make_device_backend()); };
    }

    uint64_t compensation() {
        auto info = call("get_latency_info");
        EXPECT_TRUE(info) << info.error();
        return info ? info->at("compensation_frames").get<uint64_t>() : 0;
    }
    void init(const char* input, const char* output) {
        ASSERT_NO_FATAL_FAILURE(ok("init_audio_engine", {{"sampleRate", kRate}, {"bufferSize", 256}}));
        ASSERT_NO_FATAL_FAILURE(ok("set_output_device", {{"deviceName", output}}));
        ASSERT_NO_FATAL_FAILURE(ok("set_input_device", {{"deviceName", input}}));
    }

    // Plays the click file from the start, records `kTakeFrames` from `lead` frames in and
    // measures where the take's clicks sound against the source's.
    void record(uint64_t lead, test::Alignment& measured) {
        RecordedTake recorded;
        ASSERT_NO_FATAL_FAILURE(record_take(lead, kTakeFrames, recorded));
        auto take = WavFile::load(recorded.stopped.at("wav_path").get<std::string>());
        ASSERT_TRUE(take) << take.error().to_string();
        const auto frames = take->samples.size() / take->channels;
        measured = test::align_clicks(test::locate_clicks(take->samples, take->channels, 0),
                                      recorded.stopped.at("start_frame").get<uint64_t>(), frames, source_, kMaxError,
                                      static_cast<double>(recorded.heard_from));
    }

    std::vector<double> source_ = test::irregular_clicks(kSourceFrames);
};

TEST_F(CalibrationOnJack, LinesTheNextTakeUpWithItsSourceToTheFrameAndGivesTheSessionBack) {
    const auto clicks = files_ / "clicks.wav";
    test::write_wav(clicks, test::click_signal(kSourceFrames, 2, source_, 0.5f), 2, kRate, test::kFloatWav);
    ASSERT_NO_FATAL_FAILURE(init("loopback", "loopback"));
    ok("set_click", {{"enabled", false}});
    ok("load_audio_file", {{"trackId", kSourceTrack}, {"filePath", clicks.string()}});
    ok("arm_track", {{"trackId", kRecordTrack}});
    ok("set_track_input_assignment",
       {{"trackId", kRecordTrack}, {"assignment", {{"type", "stereo"}, {"left", 0}, {"right", 1}}}});
    // A count-in and a punch region would hold the probe back; the calibration sets them aside.
    ok("set_count_in", {{"bars", 1}});
    ok("set_punch_region", {{"enabled", true}, {"inFrame", 200000}, {"outFrame", 300000}});
    ok("transport_set_position", {{"frame", 12345}});
    const uint64_t uncalibrated = compensation();

    test::TempDir scratch;
    auto calibrated = [&] {
        TmpDirVariable tmpdir(scratch.path());
        return call("calibrate_latency");
    }();
    ASSERT_TRUE(calibrated) << calibrated.error();
    const auto round_trip = calibrated->at("round_trip_frames").get<uint64_t>();
    const auto offset = calibrated->at("offset_frames").get<int64_t>();
    EXPECT_EQ(offset, kUnderstated) << "the latency the devices did not declare";
    EXPECT_EQ(round_trip, compensation()) << "the round trip is the compensation takes now get";
    EXPECT_EQ(round_trip, uncalibrated + kUnderstated);
    EXPECT_NEAR(calibrated->at("round_trip_ms").get<double>(), static_cast<double>(round_trip) / 48.0, 1e-9);
    EXPECT_GT(calibrated->at("confidence").get<double>(), 0.9);
    EXPECT_LE(calibrated->at("confidence").get<double>(), 1.0);

    // Everything the calibration borrowed is back.
    EXPECT_EQ(position(), 12345u);
    EXPECT_FALSE(call("get_transport_state")->at("playing").get<bool>());
    EXPECT_TRUE(call("is_track_armed", {{"trackId", kRecordTrack}})->get<bool>());
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{}) << "the calibration's recording is gone";

    // From a wrong offset, either way, it comes to the same.
    for (int64_t wrong : {-700, 2000}) {
        ok("set_manual_latency", {{"offsetFrames", wrong}});
        auto again = call("calibrate_latency");
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->at("offset_frames").get<int64_t>(), offset) << "from " << wrong;
        EXPECT_EQ(compensation(), round_trip) << "from " << wrong;
    }

    ok("set_count_in", {{"bars", 0}});
    ok("set_punch_region", {{"enabled", false}, {"inFrame", 0}, {"outFrame", 0}});
    std::string report = fmt::format("calibration: round trip {} frames, offset {}, confidence {:.4f}; takes off by",
                                     round_trip, offset, calibrated->at("confidence").get<double>());
    for (uint64_t lead : {14000u, 31000u}) {
        test::Alignment take;
        ASSERT_NO_FATAL_FAILURE(record(lead, take));
        EXPECT_GE(take.errors.size(), 8u);
        EXPECT_EQ(take.missing, 0u);
        EXPECT_EQ(take.unexpected, 0u);
        EXPECT_LE(std::abs(take.mean()), 1.0) << "a take after the calibration is off by more than a frame";
        report += fmt::format(" {:.3f}", take.mean());
    }
    std::cout << report << "\n";
    RecordProperty("calibration", report);
}

TEST_F(CalibrationOnJack, ASilentInputHearsNothingAndLeavesTheOffsetAsItWas) {
    ASSERT_NO_FATAL_FAILURE(init("system", "loopback"));
    ok("set_manual_latency", {{"offsetFrames", 123}});
    const uint64_t before = compensation();
    ok("arm_track", {{"trackId", kRecordTrack}});

    auto calibrated = call("calibrate_latency");
    ASSERT_FALSE(calibrated);
    EXPECT_EQ(calibrated.error(), kCalibrationHeardNothingText);
    EXPECT_EQ(compensation(), before);
    EXPECT_TRUE(call("is_track_armed", {{"trackId", kRecordTrack}})->get<bool>());
    EXPECT_FALSE(call("get_app_settings")->contains("latency_offsets")) << "nothing is remembered";

    // An input channel the device does not have is refused before anything plays.
    auto missing = call("calibrate_latency", {{"inputChannel", 2}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the input has no channel 2: choose one from 0 to 1");
    EXPECT_EQ(compensation(), before);
}

TEST_F(CalibrationOnJack, TheOffsetComesBackWithItsDevicePair) {
    ASSERT_NO_FATAL_FAILURE(init("loopback", "loopback"));
    auto calibrated = call("calibrate_latency");
    ASSERT_TRUE(calibrated) << calibrated.error();
    const uint64_t calibrated_compensation = compensation();
    const auto offset = calibrated->at("offset_frames").get<int64_t>();
    const Json remembered = {{"input_device", "loopback"}, {"output_device", "loopback"}, {"offset_frames", offset}};
    EXPECT_EQ(call("get_app_settings")->at("latency_offsets"), Json::array({remembered}));

    // Another pair: none calibrated, so none applied; then an offset set by ear for it.
    ok("set_input_device", {{"deviceName", "system"}});
    EXPECT_EQ(offset, kUnderstated);
    EXPECT_EQ(compensation(), calibrated_compensation - kUnderstated);
    ok("set_manual_latency", {{"offsetFrames", offset + 321}});
    EXPECT_NE(compensation(), calibrated_compensation);

    ok("set_input_device", {{"deviceName", "loopback"}});
    EXPECT_EQ(compensation(), calibrated_compensation);

    // A new engine starts on the default devices, whose pair was never calibrated; choosing the
    // calibrated pair again brings its offset, as it does for the application started anew.
    ASSERT_NO_FATAL_FAILURE(init("loopback", "loopback"));
    EXPECT_EQ(compensation(), calibrated_compensation);
}

}  // namespace
}  // namespace vorlane
