// A recording on a real audio server, through the commands as the interface sends them:
// the engine plays a file of clicks into JACK's loopback device and records what comes
// back, and the take, placed at its start frame, must sound where the source did.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "app/commands/commands_on_jack.hpp"
#include "audio/codec/wav.hpp"
#include "support/click_alignment.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

constexpr const char* kSourceTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kRecordTrack = "0d9b7c11-52e4-4a8f-9c3d-7e6f5a4b3c2d";
constexpr uint32_t kRate = 48000;
constexpr uint64_t kTakeFrames = 3 * kRate;
// Clicks found farther than this from every source click count as foreign: a quarter of
// the shortest spacing of `irregular_clicks`, far beyond any latency a loopback has.
constexpr double kMaxError = 2500.0;

struct MeasuredTake {
    uint64_t start_frame = 0;
    uint64_t frames = 0;
    test::Alignment left;
    test::Alignment right;
};

class RecordingOnJack : public test::CommandsOnJack {
protected:
    // Plays from the start, records `kTakeFrames` from `lead` frames in, and measures where
    // the take's clicks sound.
    void record(uint64_t lead, MeasuredTake& measured) {
        RecordedTake recorded;
        ASSERT_NO_FATAL_FAILURE(record_take(lead, kTakeFrames, recorded));
        const Json& stopped = recorded.stopped;
        auto take = WavFile::load(stopped.at("wav_path").get<std::string>());
        ASSERT_TRUE(take) << take.error().to_string();
        ASSERT_EQ(take->channels, 2);
        measured.start_frame = stopped.at("start_frame");
        measured.frames = take->samples.size() / 2;
        EXPECT_EQ(stopped.at("duration_frames").get<uint64_t>(), measured.frames);
        const auto heard_from = static_cast<double>(recorded.heard_from);
        measured.left = test::align_clicks(test::locate_clicks(take->samples, 2, 0), measured.start_frame,
                                           measured.frames, source_, kMaxError, heard_from);
        measured.right = test::align_clicks(test::locate_clicks(take->samples, 2, 1), measured.start_frame,
                                            measured.frames, source_, kMaxError, heard_from);
    }

    // Every click of the take found, none foreign, both channels alike, and one delay for
    // the whole take: a lost or doubled buffer would split it.
    static void expect_whole(const MeasuredTake& take, const std::string& label) {
        for (const auto* side : {&take.left, &take.right}) {
            EXPECT_GE(side->errors.size(), 8u) << label;
            EXPECT_EQ(side->missing, 0u) << label;
            EXPECT_EQ(side->unexpected, 0u) << label;
            EXPECT_LT(side->spread(), 0.1) << label;
        }
        EXPECT_NEAR(take.left.mean(), take.right.mean(), 0.1) << label;
    }

    std::vector<double> source_;
};

TEST_F(RecordingOnJack, OneManualCalibrationLinesTakesUpWithTheSourceToTheFrameRunAfterRun) {
    const uint64_t source_frames = 10 * kRate;
    source_ = test::irregular_clicks(source_frames);
    const auto clicks = files_ / "clicks.wav";
    test::write_wav(clicks, test::click_signal(source_frames, 2, source_, 0.5f), 2, kRate, test::kFloatWav);

    ok("init_audio_engine", {{"sampleRate", kRate}});
    ok("set_output_device", {{"deviceName", "loopback"}});
    ok("set_input_device", {{"deviceName", "loopback"}});
    ok("set_click", {{"enabled", false}});  // the metronome would add clicks of its own
    ok("load_audio_file", {{"trackId", kSourceTrack}, {"filePath", clicks.string()}});
    ok("arm_track", {{"trackId", kRecordTrack}});
    ok("set_track_input_assignment",
       {{"trackId", kRecordTrack}, {"assignment", {{"type", "stereo"}, {"left", 0}, {"right", 1}}}});

    // Recording starts at a different place against the beat each run, so the snapped
    // start lands before the first sample in some runs and after it in others.
    const uint64_t leads[] = {14000, 31000, 20500, 38000, 26000};
    std::vector<MeasuredTake> before(2), after(3);
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(record(leads[i], before[i]));
        expect_whole(before[i], fmt::format("uncalibrated take {}", i));
    }
    ASSERT_FALSE(before[0].left.errors.empty());
    const auto offset = static_cast<int64_t>(std::lround(before[0].left.mean()));
    ASSERT_NO_FATAL_FAILURE(ok("set_manual_latency", {{"offsetFrames", offset}}));
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(record(leads[before.size() + i], after[i]));
        expect_whole(after[i], fmt::format("calibrated take {}", i));
    }

    std::string report = "alignment error (frames, + = take late): before calibration";
    for (const auto& take : before) report += fmt::format(" {:.3f}", take.left.mean());
    report += fmt::format("; manual offset {}; after", offset);
    double low = after[0].left.mean(), high = low;
    for (const auto& take : after) {
        report += fmt::format(" {:.3f}", take.left.mean());
        low = std::min(low, take.left.mean());
        high = std::max(high, take.left.mean());
        EXPECT_LE(std::abs(take.left.mean()), 1.0) << "calibrated take off by more than a frame";
    }
    report += fmt::format("; spread after {:.3f}", high - low);

    // The same calibration holds after a count-in whose length (one bar at 120 BPM) is not a
    // whole number of JACK periods: the capture starts with playback in both cases.
    ASSERT_NO_FATAL_FAILURE(ok("set_count_in", {{"bars", 1}}));
    MeasuredTake counted;
    ASSERT_NO_FATAL_FAILURE(record(20000, counted));
    expect_whole(counted, "calibrated take after a count-in");
    report += fmt::format("; after a count-in {:.3f}", counted.left.mean());
    EXPECT_LE(std::abs(counted.left.mean()), 1.0) << "a count-in moved the take";
    std::cout << report << "\n";
    RecordProperty("alignment", report);
    EXPECT_LE(high - low, 1.0) << "the error changed between runs";
    EXPECT_LE(std::abs(before[1].left.mean() - before[0].left.mean()), 1.0) << "the error changed between runs";
}

// A drummer's two microphones: each armed track takes its own input channel, and both takes
// of the one pass start together and sound where their sources did, to the same frame.
TEST_F(RecordingOnJack, EveryArmedTrackRecordsItsOwnChannelInOnePass) {
    constexpr const char* kSecondTrack = "a43e9f0c-7d21-4b6e-8f5a-1c2d3e4f5a6b";
    const uint64_t source_frames = 6 * kRate;
    // The second pattern sits between the first's clicks, at least 2500 frames from any of
    // them, so a click on the wrong channel would be found as a foreign one.
    const std::vector<double> left = test::irregular_clicks(source_frames - 6000);
    std::vector<double> right;
    for (double centre : left) right.push_back(centre + 5500.0);
    std::vector<float> interleaved(source_frames * 2, 0.0f);
    const auto add_channel = [&](const std::vector<double>& centres, size_t channel) {
        const auto mono = test::click_signal(source_frames, 1, centres, 0.5f);
        for (size_t f = 0; f < source_frames; ++f) interleaved[2 * f + channel] = mono[f];
    };
    add_channel(left, 0);
    add_channel(right, 1);
    const auto clicks = files_ / "two-channels.wav";
    test::write_wav(clicks, interleaved, 2, kRate, test::kFloatWav);

    ok("init_audio_engine", {{"sampleRate", kRate}});
    ok("set_output_device", {{"deviceName", "loopback"}});
    ok("set_input_device", {{"deviceName", "loopback"}});
    ok("set_click", {{"enabled", false}});
    ok("load_audio_file", {{"trackId", kSourceTrack}, {"filePath", clicks.string()}});
    for (const auto& [track, channel] : {std::pair{kRecordTrack, 0}, std::pair{kSecondTrack, 1}}) {
        ok("set_track_input_assignment", {{"trackId", track}, {"assignment", {{"type", "mono"}, {"channel", channel}}}});
        ok("arm_track", {{"trackId", track}});
    }

    RecordedTake recorded;
    ASSERT_NO_FATAL_FAILURE(record_take(20000, 4 * kRate, recorded));
    const Json& stopped = recorded.stopped;
    const Json& recordings = stopped.at("recordings");
    ASSERT_EQ(recordings.size(), 2u);

    std::vector<test::Alignment> measured;
    for (size_t i = 0; i < 2; ++i) {
        const Json& recording = recordings[i];
        SCOPED_TRACE(fmt::format("track {}", i));
        EXPECT_EQ(recording.at("track_id"), i == 0 ? kRecordTrack : kSecondTrack) << "in the order they were armed";
        EXPECT_EQ(recording.at("start_frame"), recordings[0].at("start_frame")) << "one pass, one start";
        auto take = WavFile::load(recording.at("wav_path").get<std::string>());
        ASSERT_TRUE(take) << take.error().to_string();
        ASSERT_EQ(take->channels, 1);
        const uint64_t frames = take->samples.size();
        EXPECT_EQ(recording.at("duration_frames").get<uint64_t>(), frames);
        measured.push_back(test::align_clicks(test::locate_clicks(take->samples, 1, 0),
                                              recording.at("start_frame").get<uint64_t>(), frames,
                                              i == 0 ? left : right, 1500.0, static_cast<double>(recorded.heard_from)));
        const test::Alignment& side = measured.back();
        EXPECT_GE(side.errors.size(), 6u);
        EXPECT_EQ(side.missing, 0u);
        EXPECT_EQ(side.unexpected, 0u) << "a click of the other channel";
        EXPECT_LT(side.spread(), 0.1);
    }
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_LE(std::abs(measured[0].mean() - measured[1].mean()), 1.0) << "the takes are not aligned with each other";
    // The top of the answer is the first track's take, as with one armed track.
    EXPECT_EQ(stopped.at("take_id"), recordings[0].at("take_id"));
}

}  // namespace
}  // namespace vorlane
