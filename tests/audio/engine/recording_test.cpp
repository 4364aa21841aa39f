// Recording through the engine with a backend whose input and output callbacks the test
// drives, each take read back from its WAV file.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <fstream>

#include "audio/codec/wav.hpp"
#include "audio/codec/opus.hpp"
#include "audio/engine/audio_engine.hpp"
#include "audio/live/voice_mix.hpp"
#include "support/file_size_limit.hpp"
#include "support/files.hpp"
#include "support/manual_backend.hpp"
#include "support/small_disk.hpp"
#include "support/stderr_capture.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

const Uuid kTrack = *Uuid::parse("6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
constexpr size_t kBuffer = 480;  // divides a beat (24000 frames at 120 BPM) and the count-in bar

// Input sample n (1-based count of frames fed since the recording started) carries n on
// channel 0 and −n on channel 1, in steps that survive the 24-bit take exactly.
float numbered(size_t n, uint16_t channel) {
    float v = static_cast<float>(n) / 1048576.0f;
    return channel == 0 ? v : -v;
}
long frame_number(float sample) { return std::lround(static_cast<double>(sample) * 1048576.0); }

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path().filename());
    }
    return files;
}

class Recording : public testing::Test {
protected:
    Recording() {
        auto owned = std::make_unique<test::ManualBackend>();
        backend = owned.get();
        engine = std::make_unique<AudioEngine>(std::move(owned), EngineConfig{48000, kBuffer, 2});
        engine->set_recording_dir(dir / "takes");
        EXPECT_TRUE(engine->start_output_stream());
    }

    // Arms the track with `assignment`; compensation is the engine buffer plus `manual`.
    void arm(InputAssignment assignment, int64_t manual = 0) {
        engine->set_input_assignment(kTrack, assignment);
        engine->set_manual_latency_offset(manual);
        engine->arm_track(kTrack);
    }

    // One device cycle: an output buffer, then the input captured meanwhile.
    void cycle(size_t buffers = 1) {
        for (size_t b = 0; b < buffers; ++b) {
            backend->render(kBuffer);
            feed(kBuffer);
        }
    }
    void feed(size_t frames) {
        size_t first = fed;
        backend->feed(frames, [&](size_t f, uint16_t c) { return numbered(first + f + 1, c); });
        fed += frames;
    }

    // The one armed track's take.
    RecordingResult stop() {
        auto result = engine->stop_recording();
        EXPECT_TRUE(result) << result.error().to_string();
        if (!result) return RecordingResult{};
        EXPECT_EQ(result->size(), 1u);
        return result->front();
    }
    WavFile take(const RecordingResult& result) {
        auto file = WavFile::load(result.wav_path);
        EXPECT_TRUE(file) << file.error().to_string();
        EXPECT_EQ(file->sample_rate, 48000u);
        return file.value_or(WavFile{});
    }

    test::TempDir dir;
    test::ManualBackend* backend;
    std::unique_ptr<AudioEngine> engine;
    size_t fed = 0;
};

TEST_F(Recording, AssignmentsDecideWhatATakeHolds) {
    struct Case {
        const char* name;
        InputAssignment assignment;
        uint16_t channels;
        long first_left, first_right;  // frame numbers of the take's first frame
        uint64_t frames;
    };
    // 4800 frames captured from timeline 0; the 480-frame compensation trims the head.
    const Case cases[] = {
        {"none records one channel of silence", InputNone{}, 1, 0, 0, 4320},
        {"mono takes its channel", InputMono{1}, 1, -481, -481, 4320},
        {"stereo keeps its pair in order", InputStereo{1, 0}, 2, -481, 481, 4320},
        {"a channel the device lacks records nothing", InputMono{4}, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fed = 0;
        arm(c.assignment);
        ASSERT_TRUE(engine->start_recording());
        EXPECT_TRUE(engine->is_recording());
        cycle(10);
        auto result = stop();
        EXPECT_EQ(result.channels, c.channels);
        EXPECT_EQ(result.duration_frames, c.frames);
        EXPECT_EQ(result.start_frame, 0u);
        auto file = take(result);
        ASSERT_EQ(file.channels, c.channels);
        ASSERT_EQ(file.samples.size(), c.frames * c.channels);
        if (c.frames == 0) continue;
        EXPECT_EQ(frame_number(file.samples[0]), c.first_left);
        EXPECT_EQ(frame_number(file.samples[c.channels - 1]), c.first_right);
        if (std::holds_alternative<InputNone>(c.assignment)) {
            EXPECT_TRUE(std::all_of(file.samples.begin(), file.samples.end(), [](float s) { return s == 0.0f; }));
        } else {
            // Every frame follows the one before: nothing lost, nothing repeated.
            long first = frame_number(file.samples[0]);
            for (size_t f = 0; f < c.frames; ++f) {
                ASSERT_EQ(std::labs(frame_number(file.samples[f * c.channels])), std::labs(first) + static_cast<long>(f));
            }
        }
        engine->stop();
        engine->set_position(0);
        engine->disarm_track(kTrack);
    }
}

TEST_F(Recording, TheInputTrimScalesWhatIsCaptured) {
    arm(InputMono{0});
    engine->set_input_trim(kTrack, 6.0f);
    ASSERT_TRUE(engine->start_recording());
    cycle(2);
    auto file = take(stop());
    ASSERT_FALSE(file.samples.empty());
    EXPECT_NEAR(file.samples[0], numbered(481, 0) * std::pow(10.0f, 6.0f / 20.0f), 1e-6);
}

TEST_F(Recording, ACountInDelaysCaptureByExactlyItsLengthAndAlignsAsWithout) {
    engine->set_click_count_in(1);  // one bar of 4 at 120 BPM: 96000 frames
    arm(InputMono{0});
    ASSERT_TRUE(engine->start_recording());
    cycle(96000 / kBuffer);
    EXPECT_EQ(engine->position(), 0u) << "the count-in does not move the transport";
    cycle(10);
    auto result = stop();
    EXPECT_EQ(result.start_frame, 0u);
    auto file = take(result);
    // Capture starts with the first playing buffer, as it does without a count-in (see the
    // trim test above: the compensation then trims one buffer of input).
    ASSERT_EQ(file.samples.size(), 9 * kBuffer);
    EXPECT_EQ(frame_number(file.samples[0]), 96000 + 481);
}

TEST_F(Recording, APunchRegionCapturesOnlyBetweenItsGateChanges) {
    engine->set_punch(true, 48000, 96000);
    arm(InputMono{0});
    ASSERT_TRUE(engine->start_recording());
    cycle(48000 / kBuffer - 1);
    EXPECT_EQ(fed, 47520u);
    cycle(1);  // reaches 48000: the gate opens
    cycle((96000 - 48000) / kBuffer - 1);
    EXPECT_TRUE(engine->is_recording());
    cycle(1);  // reaches 96000: the gate closes
    EXPECT_FALSE(engine->is_recording()) << "punch-out ends the capture";
    cycle(20);
    auto result = stop();
    EXPECT_EQ(result.start_frame, 48000u);
    auto file = take(result);
    // Input fed after the buffers that reached 48000 and before the one that reached 96000,
    // less the compensation: timeline frames 48000 onwards, each where it was heard.
    ASSERT_EQ(file.samples.size(), 96000u - 48000u - kBuffer);
    EXPECT_EQ(frame_number(file.samples[0]), 48001);
    EXPECT_EQ(frame_number(file.samples.back()), 96000 - static_cast<long>(kBuffer));
}

// The take starts on the nearest beat (24000 frames at 120 BPM), and captured frame i,
// heard at rec_start + i − compensation, stays at that timeline frame: its frame number in
// the take is its timeline frame minus rec_start plus the compensation.
TEST_F(Recording, TakesStartOnTheNearestBeatWithEveryFrameWhereItWasHeard) {
    struct Case {
        const char* name;
        uint64_t rec_start;
        int64_t manual;  // compensation = 480 + manual
        uint64_t start_frame;
        uint64_t silent_head;  // frames before the first captured one
        long first_frame_number;
    };
    const Case cases[] = {
        {"on a beat: the compensation is trimmed", 48000, 0, 48000, 0, 481},
        {"beat before the start: silence pads the head", 30000, 32, 24000, 5488, 1},
        {"beat after the start: the frames before it are trimmed too", 36000, 32, 48000, 0, 12513},
        {"just past a beat, within the compensation", 24100, 32, 24000, 0, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fed = 0;
        engine->set_position(c.rec_start);
        arm(InputMono{0}, c.manual);
        ASSERT_TRUE(engine->start_recording());
        backend->render(kBuffer);  // the device's next output buffer opens the capture
        feed(48000);
        auto result = stop();
        EXPECT_EQ(result.start_frame, c.start_frame);
        auto file = take(result);
        ASSERT_EQ(file.samples.size(), result.duration_frames);
        ASSERT_GT(file.samples.size(), c.silent_head);
        for (size_t f = 0; f < c.silent_head; ++f) ASSERT_EQ(file.samples[f], 0.0f) << f;
        EXPECT_EQ(frame_number(file.samples[c.silent_head]), c.first_frame_number);
        // The invariant itself, at the first and the last frame of the take.
        auto heard_at = [&](size_t take_frame) { return static_cast<int64_t>(c.start_frame + take_frame); };
        auto captured_heard_at = [&](long number) {
            return static_cast<int64_t>(c.rec_start) + (number - 1) - (480 + c.manual);
        };
        EXPECT_EQ(captured_heard_at(frame_number(file.samples[c.silent_head])), heard_at(c.silent_head));
        EXPECT_EQ(captured_heard_at(frame_number(file.samples.back())), heard_at(file.samples.size() - 1));
        EXPECT_EQ(frame_number(file.samples.back()), 48000);
        engine->disarm_track(kTrack);
    }
}

// Input that a device cycle delivers before its output buffer is not part of the take: the
// capture opens with the first output buffer after the start, at that buffer's frame, so a
// take lines up the same way wherever in the cycle the start fell.
TEST_F(Recording, TheCaptureOpensWithTheNextOutputBuffer) {
    engine->set_position(9600);
    arm(InputMono{0});
    ASSERT_TRUE(engine->start_recording());
    feed(kBuffer);
    backend->render(kBuffer);
    feed(4800);
    auto result = stop();
    EXPECT_EQ(result.start_frame, 0u);  // snapped back from 9600
    // Captured frame i sounds at 9600 + i − 480 (the compensation), after a silent head.
    auto file = take(result);
    ASSERT_EQ(file.samples.size(), 9600u - kBuffer + 4800u);
    EXPECT_EQ(file.samples[9600 - kBuffer - 1], 0.0f);
    EXPECT_EQ(frame_number(file.samples[9600 - kBuffer]), static_cast<long>(kBuffer + 1));
    EXPECT_EQ(frame_number(file.samples.back()), static_cast<long>(kBuffer + 4800));
}

TEST_F(Recording, TheLoopStateAtStopIsReported) {
    engine->set_loop(true, 0, 96000);
    arm(InputMono{0});
    ASSERT_TRUE(engine->start_recording());
    cycle(4);
    auto result = stop();
    EXPECT_TRUE(result.loop_active);
    EXPECT_EQ(result.loop_end, 96000u);
    EXPECT_EQ(result.track_id, kTrack);
    EXPECT_EQ(result.wav_path, (dir / "takes" / (result.take_id.to_string() + ".wav")).string());
}

// Every armed track records in one pass, each from its own routing and trim, with one start
// and one length: a take per track in the order they were armed, whatever their ids.
TEST_F(Recording, EveryArmedTrackRecordsItsOwnInputInOnePass) {
    const Uuid later = *Uuid::parse("00000000-0000-4000-8000-000000000001");  // sorts before kTrack
    arm(InputMono{0});
    engine->set_input_assignment(later, InputStereo{1, 0});
    engine->set_input_trim(later, 6.0f);
    engine->arm_track(later);
    engine->arm_track(kTrack);  // arming again keeps its place
    EXPECT_EQ(engine->armed_tracks(), (std::vector<Uuid>{kTrack, later}));
    auto started = engine->start_recording();
    ASSERT_TRUE(started);
    ASSERT_EQ(started->size(), 2u);
    EXPECT_EQ((*started)[0].track_id, kTrack);
    EXPECT_EQ((*started)[1].track_id, later);
    cycle(10);
    auto stopped = engine->stop_recording();
    ASSERT_TRUE(stopped) << stopped.error().to_string();
    ASSERT_EQ(stopped->size(), 2u);
    const RecordingResult& mono = (*stopped)[0];
    const RecordingResult& pair = (*stopped)[1];
    EXPECT_EQ(mono.track_id, kTrack);
    EXPECT_EQ(mono.take_id, (*started)[0].take_id);
    EXPECT_EQ(pair.track_id, later);
    EXPECT_EQ(pair.take_id, (*started)[1].take_id);
    EXPECT_EQ(mono.start_frame, pair.start_frame);
    EXPECT_EQ(mono.duration_frames, 4320u);
    EXPECT_EQ(pair.duration_frames, 4320u);

    // Frame k of each take is the same input frame, from the take's own channels.
    auto mono_file = take(mono);
    auto pair_file = take(pair);
    ASSERT_EQ(mono_file.channels, 1);
    ASSERT_EQ(pair_file.channels, 2);
    ASSERT_EQ(mono_file.samples.size(), 4320u);
    ASSERT_EQ(pair_file.samples.size(), 2 * 4320u);
    const float gain = trim_gain(6.0f);
    for (size_t f = 0; f < 4320; ++f) {
        ASSERT_EQ(frame_number(mono_file.samples[f]), static_cast<long>(f + 481));
        ASSERT_NEAR(pair_file.samples[2 * f], numbered(f + 481, 1) * gain, 1e-6f);
        ASSERT_NEAR(pair_file.samples[2 * f + 1], numbered(f + 481, 0) * gain, 1e-6f);
    }
}

TEST_F(Recording, CapturedAudioIsOnDiskWhileRecordingAndTheCaptureGoesWithTheStop) {
    arm(InputStereo{0, 1});
    auto take_id = engine->start_recording();
    ASSERT_TRUE(take_id);
    auto capture = dir / "takes" / (take_id->front().take_id.to_string() + ".capture-48000Hz-2ch.f32");
    backend->render(kBuffer);
    feed(24000);
    // What a crash would leave: every captured sample, as raw floats.
    ASSERT_TRUE(test::wait_until([&] {
        return std::filesystem::exists(capture) && std::filesystem::file_size(capture) == 24000 * 2 * sizeof(float);
    }));
    std::ifstream raw(capture, std::ios::binary);
    std::vector<float> samples(24000 * 2);
    raw.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    EXPECT_EQ(samples[0], numbered(1, 0));
    EXPECT_EQ(samples[47999], numbered(24000, 1));

    auto result = stop();
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_EQ(files_in(dir / "takes"), std::vector<std::filesystem::path>{take_id->front().take_id.to_string() + ".wav"});
    EXPECT_EQ(take(result).samples.size(), (24000 - kBuffer) * 2);
}

// The disk fills up in the middle of a take: the capture ends at the failed write and says
// so at once, the stop writes the take captured until then, and once there is room again
// the next take is whole.
TEST_F(Recording, ACaptureFailureIsSeenAtOnceAndTheTakeKeepsWhatCameBefore) {
    constexpr uint64_t kKept = 9600;  // the frames the disk takes; 3 bytes of the next one fit too
    arm(InputStereo{0, 1});
    auto take_id = engine->start_recording();
    ASSERT_TRUE(take_id);
    const auto capture = dir / "takes" / (take_id->front().take_id.to_string() + ".capture-48000Hz-2ch.f32");
    backend->render(kBuffer);
    {
        test::FileSizeLimit full_disk(kKept * 2 * sizeof(float) + 3);
        feed(24000);
        ASSERT_TRUE(test::wait_until([&] { return engine->capture_failure().has_value(); }));
        EXPECT_EQ(engine->capture_failure()->to_string(), "failed to write capture file: File too large");
        EXPECT_TRUE(engine->is_recording()) << "the take is still the stop's to write";
        EXPECT_TRUE(test::wait_until([] { return test::threads_named("rec-drain") == 0; }));
        cycle(10);
        EXPECT_EQ(std::filesystem::file_size(capture), kKept * 2 * sizeof(float) + 3) << "input after it goes nowhere";
    }
    auto result = stop();
    EXPECT_EQ(result.capture_error, "failed to write capture file: File too large");
    EXPECT_FALSE(engine->capture_failure()) << "it belonged to the take just stopped";
    EXPECT_FALSE(std::filesystem::exists(capture));
    auto file = take(result);
    ASSERT_EQ(file.samples.size(), (kKept - kBuffer) * 2);
    for (size_t f = 0; f < kKept - kBuffer; ++f) {
        ASSERT_EQ(frame_number(file.samples[2 * f]), static_cast<long>(kBuffer + 1 + f)) << f;
        ASSERT_EQ(frame_number(file.samples[2 * f + 1]), -static_cast<long>(kBuffer + 1 + f)) << f;
    }

    engine->stop();
    engine->set_position(0);
    ASSERT_TRUE(engine->start_recording());
    EXPECT_EQ(test::threads_named("rec-drain"), 1);
    backend->render(kBuffer);
    feed(24000);
    auto next = stop();
    EXPECT_EQ(next.capture_error, std::nullopt);
    EXPECT_EQ(next.duration_frames, 24000 - kBuffer);
    EXPECT_EQ(take(next).samples.size(), (24000 - kBuffer) * 2);
    EXPECT_TRUE(test::wait_until([] { return test::threads_named("rec-drain") == 0; }));
}

// A disk that really fills up (4 MiB in all): the capture stops while the disk still has
// room for its take, is told at once, and the stop writes the take with every frame
// captured until then, in order, and removes the capture.
TEST_F(Recording, ADiskThatFillsUpEndsTheCaptureWhereItsTakeStillFits) {
    auto disk = test::SmallDisk::mount(4 << 20);
    if (!disk) GTEST_SKIP() << disk.error();
    engine->set_recording_dir((*disk)->path());
    arm(InputMono{0});
    auto take_id = engine->start_recording();
    ASSERT_TRUE(take_id);
    const auto capture = (*disk)->path() / (take_id->front().take_id.to_string() + ".capture-48000Hz-1ch.f32");
    backend->render(kBuffer);
    // A second at a time, each on the disk before the next, so the ring never overflows.
    for (int second = 0; second < 20 && !engine->capture_failure(); ++second) {
        feed(48000);
        ASSERT_TRUE(test::wait_until([&] {
            return engine->capture_failure() || std::filesystem::file_size(capture) == fed * sizeof(float);
        }));
    }
    ASSERT_TRUE(engine->capture_failure()) << "twenty seconds of capture and their take cannot fit";
    EXPECT_EQ(engine->capture_failure()->to_string(), "disk almost full: the capture stopped where its take still fits");
    EXPECT_TRUE(engine->is_recording()) << "the take is the stop's to write";
    const uint64_t captured = std::filesystem::file_size(capture) / sizeof(float);
    EXPECT_GT(captured, 48000u);
    EXPECT_LT(captured, fed);

    auto result = stop();
    EXPECT_EQ(result.capture_error, "disk almost full: the capture stopped where its take still fits");
    EXPECT_EQ(result.captured_frames, captured);
    EXPECT_EQ(result.duration_frames, captured - kBuffer);
    EXPECT_FALSE(std::filesystem::exists(capture));
    auto file = take(result);
    ASSERT_EQ(file.samples.size(), captured - kBuffer);
    for (size_t f = 0; f < file.samples.size(); ++f) {
        ASSERT_EQ(frame_number(file.samples[f]), static_cast<long>(kBuffer + 1 + f)) << f;
    }
}

// A limit on file sizes lets a 24-bit take through where its larger 32-bit capture failed,
// so the stop runs under a tighter one: a disk with no room left even for the take.
TEST_F(Recording, WhenEvenTheTakeCannotBeWrittenTheStopAnswersTheFailureAndKeepsTheCapture) {
    constexpr uint64_t kKept = 4800;
    arm(InputMono{0});
    auto take_id = engine->start_recording();
    ASSERT_TRUE(take_id);
    const auto capture_name = take_id->front().take_id.to_string() + ".capture-48000Hz-1ch.f32";
    backend->render(kBuffer);
    {
        test::FileSizeLimit full_disk(kKept * sizeof(float));
        feed(24000);
        ASSERT_TRUE(test::wait_until([&] { return engine->capture_failure().has_value(); }));
    }
    {
        test::FileSizeLimit fuller(1000);
        auto stopped = engine->stop_recording();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().to_string(), "failed to write capture file: File too large");
    }
    EXPECT_FALSE(engine->is_recording());
    EXPECT_FALSE(engine->capture_failure());
    EXPECT_EQ(test::threads_named("rec-drain"), 0);
    EXPECT_EQ(files_in(dir / "takes"), std::vector<std::filesystem::path>{capture_name}) << "no partial take";

    // Nothing captured is lost: the capture becomes a take once there is room.
    auto recovered = engine->recover_interrupted_captures(dir / "takes");
    ASSERT_EQ(recovered, std::vector<std::filesystem::path>{dir / "takes" / (take_id->front().take_id.to_string() + ".recovered.wav")});
    auto file = WavFile::load(recovered[0]);
    ASSERT_TRUE(file) << file.error().to_string();
    ASSERT_EQ(file->samples.size(), kKept);
    for (size_t f = 0; f < kKept; ++f) ASSERT_EQ(frame_number(file->samples[f]), static_cast<long>(f + 1)) << f;
}

// 4800 frames captured from timeline 0 with a compensation of 480 + the manual offset:
// one frame more of compensation than of capture, and nothing would be left of the take.
TEST_F(Recording, ATakeTheLatencyTrimWouldEmptyKeepsItsCapture) {
    struct Case {
        const char* name;
        int64_t manual;
        uint64_t take_frames;  // 0: the stop refuses and the capture stays
    };
    const Case cases[] = {
        {"one frame survives the trim", 4319, 1},
        {"the trim takes exactly the capture", 4320, 0},
        {"the trim reaches past the capture", 48000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "takes");
        fed = 0;
        engine->set_position(0);
        arm(InputMono{0}, c.manual);
        auto take_id = engine->start_recording();
        ASSERT_TRUE(take_id);
        cycle(10);
        auto stopped = engine->stop_recording();
        engine->stop();
        EXPECT_FALSE(engine->is_recording());
        if (c.take_frames > 0) {
            ASSERT_TRUE(stopped) << stopped.error().to_string();
            auto file = take(stopped->front());
            ASSERT_EQ(file.samples.size(), c.take_frames);
            EXPECT_EQ(frame_number(file.samples.back()), 4800);
            continue;
        }
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().to_string(), "take would be empty after the latency trim; the capture is kept");
        EXPECT_EQ(files_in(dir / "takes"),
                  std::vector<std::filesystem::path>{take_id->front().take_id.to_string() + ".capture-48000Hz-1ch.f32"});
        // Every captured frame comes back as it was captured.
        auto recovered = engine->recover_interrupted_captures(dir / "takes");
        ASSERT_EQ(recovered.size(), 1u);
        auto file = WavFile::load(recovered[0]);
        ASSERT_TRUE(file) << file.error().to_string();
        ASSERT_EQ(file->samples.size(), 4800u);
        for (size_t f = 0; f < 4800; ++f) ASSERT_EQ(frame_number(file->samples[f]), static_cast<long>(f + 1)) << f;
    }
}

TEST_F(Recording, InterruptedCapturesBecomeWavFilesAndTheRunningOneIsLeftAlone) {
    const auto takes = dir / "takes";
    std::filesystem::create_directories(takes);
    // Left by a recording that never stopped: 1000 mono frames at 44.1 kHz, and two bytes
    // of a frame the interruption cut short.
    std::vector<float> left_behind(1000);
    for (size_t f = 0; f < left_behind.size(); ++f) left_behind[f] = numbered(f + 1, 0);
    {
        std::ofstream file(takes / "3f0e.capture-44100Hz-1ch.f32", std::ios::binary);
        file.write(reinterpret_cast<const char*>(left_behind.data()),
                   static_cast<std::streamsize>(left_behind.size() * sizeof(float)));
        file.write("\x01\x02", 2);
    }
    std::ofstream(takes / "notes.capture-fast.f32") << "not a capture";
    arm(InputMono{0});
    auto running = engine->start_recording();
    ASSERT_TRUE(running);
    cycle(2);

    auto recovered = engine->recover_interrupted_captures(takes);
    ASSERT_EQ(recovered, std::vector<std::filesystem::path>{takes / "3f0e.recovered.wav"});
    auto file = WavFile::load(recovered[0]);
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->sample_rate, 44100u);
    EXPECT_EQ(file->channels, 1);
    ASSERT_EQ(file->samples.size(), left_behind.size());
    for (size_t f = 0; f < left_behind.size(); ++f) ASSERT_EQ(frame_number(file->samples[f]), f + 1) << f;
    auto kept = files_in(takes);
    std::vector<std::filesystem::path> expected{"3f0e.recovered.wav", running->front().take_id.to_string() + ".capture-48000Hz-1ch.f32",
                                                "notes.capture-fast.f32"};
    std::ranges::sort(kept);
    std::ranges::sort(expected);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(stop().duration_frames, kBuffer) << "the running recording goes on undisturbed";
}

TEST_F(Recording, AFailedInputOpenLeavesEverythingAsBefore) {
    engine->set_input_monitor(kTrack, true);
    // Armed first and without a slot: the start must not leave one.
    const Uuid first = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    engine->arm_track(first);
    arm(InputMono{0});
    ASSERT_TRUE(engine->is_monitoring());
    ASSERT_EQ(engine->armed_tracks().front(), first);
    int opens = backend->input_opens;
    size_t tracks = engine->track_count();

    backend->fail_input_open = AudioError::stream("device unplugged");
    auto failed = engine->start_recording();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "stream error: device unplugged");
    EXPECT_FALSE(engine->is_recording());
    EXPECT_FALSE(engine->is_playing());
    EXPECT_EQ(engine->track_count(), tracks);
    EXPECT_EQ(backend->input_opens, opens);
    EXPECT_TRUE(files_in(dir / "takes").empty()) << "no capture file is left behind";
    EXPECT_EQ(engine->stop_recording().error().to_string(), "not recording");
    // The monitoring stream still runs: input is heard, not captured.
    feed(kBuffer);
    EXPECT_FLOAT_EQ(backend->render(kBuffer)[0], numbered(1, 0));

    backend->fail_input_open.reset();
    ASSERT_TRUE(engine->start_recording()) << "nothing of the failed start is in the way";
    backend->render(kBuffer);
    feed(4800);
    auto result = engine->stop_recording();
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ(result->front().track_id, first);
    EXPECT_EQ(result->front().duration_frames, 4800u - kBuffer);
}

TEST_F(Recording, StartAndStopRefuseWhatTheyCannotDo) {
    EXPECT_EQ(engine->start_recording().error().to_string(), "no track armed");
    EXPECT_EQ(engine->stop_recording().error().to_string(), "not recording");
    arm(InputMono{0});
    ASSERT_TRUE(engine->start_recording());
    EXPECT_EQ(engine->start_recording().error().to_string(), "already recording");
    stop();
    engine->set_recording_dir(dir / "file" / "below");
    std::ofstream(dir / "file") << "not a folder";
    EXPECT_TRUE(engine->start_recording().error().to_string().starts_with("failed to create recording dir: "));
    EXPECT_FALSE(engine->is_recording());
}

TEST_F(Recording, MonitoringRoutesTheAssignmentToTheOutputWithTheTrim) {
    engine->set_input_assignment(kTrack, InputStereo{1, 0});
    engine->set_input_trim(kTrack, 6.0f);
    engine->set_input_monitor(kTrack, true);
    EXPECT_FALSE(engine->is_monitoring()) << "only armed tracks monitor";
    EXPECT_FALSE(backend->input);
    engine->arm_track(kTrack);
    EXPECT_TRUE(engine->is_monitoring());
    ASSERT_TRUE(backend->input);

    feed(kBuffer);
    auto out = backend->render(kBuffer);
    float gain = std::pow(10.0f, 6.0f / 20.0f);
    for (size_t k = 0; k < kBuffer; k += 97) {
        EXPECT_FLOAT_EQ(out[2 * k], numbered(k + 1, 1) * gain) << k;
        EXPECT_FLOAT_EQ(out[2 * k + 1], numbered(k + 1, 0) * gain) << k;
    }
    auto meters = engine->take_metering().track_meters;
    ASSERT_EQ(meters.size(), 1u);
    EXPECT_FLOAT_EQ(meters[0].peak_l, numbered(kBuffer, 0) * gain);

    // A mono assignment reopens the stream and feeds both sides.
    engine->set_input_assignment(kTrack, InputMono{0});
    feed(kBuffer);
    out = backend->render(kBuffer);
    EXPECT_FLOAT_EQ(out[0], numbered(kBuffer + 1, 0) * gain);
    EXPECT_FLOAT_EQ(out[1], out[0]);

    test::StderrCapture log;
    engine->disarm_track(kTrack);
    EXPECT_FALSE(engine->is_monitoring());
    EXPECT_FALSE(backend->input);
    EXPECT_TRUE(log.contains("[engine] closing idle input stream"));
}

TEST_F(Recording, StopResumesMonitoringOfAMonitoredTrack) {
    engine->set_input_monitor(kTrack, true);
    arm(InputMono{0});
    ASSERT_TRUE(engine->start_recording());
    feed(kBuffer);
    int opens = backend->input_opens;
    stop();
    EXPECT_EQ(backend->input_opens, opens + 1);
    EXPECT_TRUE(engine->is_monitoring());
    // The plain monitoring callback: it captures nothing, and plays what it hears.
    feed(kBuffer);
    engine->stop();
    EXPECT_FLOAT_EQ(backend->render(kBuffer)[0], numbered(fed - kBuffer + 1, 0));
}

// Three talkback voices, mixed as the room mixes them: `frames` of stereo at 48 kHz.
std::vector<float> three_voices(size_t frames) {
    VoiceMix mix;
    for (int speaker = 0; speaker < 3; ++speaker) {
        auto encoder = OpusEncoder::create_voice(48000, 1, 32000, 5);
        EXPECT_TRUE(encoder);
        std::vector<uint8_t> packet(kMaxOpusPacketBytes);
        for (uint32_t k = 0; k * 960 < frames + 4 * 960; ++k) {
            std::vector<float> voice(960);
            for (size_t f = 0; f < 960; ++f) {
                voice[f] = 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * (200.0 + 100 * speaker) * static_cast<double>(k * 960 + f) / 48000));
            }
            auto n = encoder->encode_frame(voice, packet);
            EXPECT_TRUE(n);
            EXPECT_TRUE(mix.push(std::to_string(speaker), k, std::span<const uint8_t>(packet).first(*n),
                                 std::chrono::steady_clock::time_point(std::chrono::milliseconds(20 * k))));
        }
    }
    std::vector<float> out(frames * 2);
    mix.mix(out.data(), frames);
    return out;
}

// The room's voices are for the ear only: a take and the stream's copy of the mix come out
// bit for bit the same whether three voices play meanwhile or none.
TEST_F(Recording, ATakeAndTheStreamAreTheSameWhetherTalkbackVoicesPlayOrNot) {
    constexpr size_t kCycles = 40;
    const auto voices = three_voices(kCycles * kBuffer);
    ASSERT_TRUE(std::ranges::any_of(voices, [](float s) { return std::fabs(s) > 0.1f; }));
    struct Run {
        std::vector<float> take, stream, heard;
    };
    auto run = [&](bool talkback) {
        Run out;
        fed = 0;
        engine->set_position(0);
        engine->set_click(true);
        auto [send_end, sent] = make_spsc_ring(4 * kCycles * kBuffer);
        engine->attach_streaming_send_only(std::move(send_end));
        auto [voice_in, voice_out] = make_spsc_ring(voices.size());
        if (talkback) {
            voice_in->push(voices);
            engine->attach_talkback(std::move(voice_out));
        }
        arm(InputStereo{0, 1});
        EXPECT_TRUE(engine->start_recording());
        for (size_t b = 0; b < kCycles; ++b) {
            auto buffer = backend->render(kBuffer);
            out.heard.insert(out.heard.end(), buffer.begin(), buffer.end());
            feed(kBuffer);
        }
        out.take = take(stop()).samples;
        out.stream.resize(sent->read_available());
        sent->pop(out.stream);
        engine->detach_talkback();
        engine->detach_streaming();
        engine->stop();
        engine->disarm_track(kTrack);
        return out;
    };
    const Run quiet = run(false);
    const Run talking = run(true);
    ASSERT_FALSE(quiet.take.empty());
    ASSERT_EQ(quiet.stream.size(), kCycles * kBuffer * 2);
    EXPECT_TRUE(quiet.take == talking.take) << "the take";
    EXPECT_TRUE(quiet.stream == talking.stream) << "the stream";
    EXPECT_FALSE(quiet.heard == talking.heard) << "the voices were heard";
}

// Talkback from the recording interface: its channel comes from the engine's own input
// stream, which stays open for it, through monitoring and a recording, and closes after.
TEST_F(Recording, TheTalkbackTapHearsItsChannelWhateverElseTheInputStreamServes) {
    auto [tap, tapped] = make_spsc_ring(1 << 16);
    auto drain = [&, &tapped = tapped] {
        std::vector<float> out(tapped->read_available());
        tapped->pop(out);
        return out;
    };
    ASSERT_FALSE(backend->input);
    engine->attach_talkback_input(1, std::move(tap));
    ASSERT_TRUE(backend->input) << "opened for talkback alone";
    feed(4);
    std::vector<float> second_channel;
    for (size_t f = 1; f <= 4; ++f) second_channel.push_back(numbered(f, 1));
    EXPECT_EQ(drain(), second_channel);

    // Monitoring takes over the stream, with the tap still fed.
    engine->set_input_assignment(kTrack, InputMono{0});
    engine->set_input_monitor(kTrack, true);
    engine->arm_track(kTrack);
    feed(3);
    EXPECT_EQ(drain().size(), 3u);
    auto heard = backend->render(kBuffer);
    EXPECT_NE(heard[0], 0.0f) << "the monitored channel is heard";

    // Through a recording and after it.
    ASSERT_TRUE(engine->start_recording());
    cycle(2);
    EXPECT_EQ(drain().size(), 2 * kBuffer);
    stop();
    feed(5);
    EXPECT_EQ(drain().size(), 5u);

    // Once nothing needs it, the stream closes.
    engine->set_input_monitor(kTrack, false);
    ASSERT_TRUE(backend->input) << "the tap still holds it open";
    engine->detach_talkback_input();
    EXPECT_FALSE(backend->input);
}

}  // namespace
}  // namespace vorlane
