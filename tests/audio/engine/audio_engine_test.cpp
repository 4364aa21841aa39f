// The engine driven through its operations, with a backend whose callbacks the test calls.
#include "audio/engine/audio_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/files.hpp"
#include "support/manual_backend.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

using test::wait_until;

const Uuid kTrack = *Uuid::parse("6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
const Uuid kOther = *Uuid::parse("11111111-2222-4333-8444-555555555555");

bool silent(const std::vector<float>& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](float s) { return s == 0.0f; });
}

class Engine : public testing::Test {
protected:
    Engine() {
        auto owned = std::make_unique<test::ManualBackend>();
        backend = owned.get();
        engine = std::make_unique<AudioEngine>(std::move(owned), EngineConfig{48000, 512, 2});
        EXPECT_TRUE(engine->start_output_stream());
    }

    std::filesystem::path numbered_wav(const std::string& name, size_t frames) {
        auto path = dir / name;
        test::write_wav(path, test::numbered_frames(frames), 2, 48000, test::kFloatWav);
        return path;
    }

    // The disk thread fills a ring in chunks of 2048 stereo frames, so a buffer is either
    // silent (still filling) or whole. Plays buffers until one is audible.
    std::vector<float> first_audible_buffer() {
        engine->play();
        std::vector<float> out;
        EXPECT_TRUE(wait_until([&] {
            out = backend->render(512);
            return !silent(out);
        }));
        return out;
    }

    test::TempDir dir;
    test::ManualBackend* backend;
    std::unique_ptr<AudioEngine> engine;
};

TEST_F(Engine, PlaysALoadedFileFromDiskAtTheTrackVolume) {
    ASSERT_TRUE(engine->load_track_from_file(kTrack, numbered_wav("a.wav", 48000), 0));
    engine->set_volume(kTrack, 0.5f);
    auto out = first_audible_buffer();
    // Numbered frames at half volume, frame after frame.
    float first = out[0] * 2.0f * 65536.0f;
    for (size_t k = 0; k < 512; ++k) {
        ASSERT_FLOAT_EQ(out[2 * k] * 2.0f * 65536.0f, first + static_cast<float>(k)) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], -out[2 * k]) << k;
    }
    EXPECT_EQ(engine->track_count(), 1u);
}

// However long the disk thread takes, every frame heard is the one the playhead is at:
// timeline frame p is the track's frame p − 1000. (Buffers are asked for faster than real
// time here, so the disk thread may fill only part of one.)
TEST_F(Engine, StreamedTracksPlayWhereThePlayheadIsAfterASeekOrALoadMidway) {
    auto expect_on_timeline = [&](const char* label) {
        SCOPED_TRACE(label);
        engine->play();
        size_t audible = 0;
        ASSERT_TRUE(wait_until([&] {
            uint64_t at = engine->position();
            auto out = backend->render(512);
            for (size_t k = 0; k < 512; ++k) {
                if (out[2 * k] == 0.0f) continue;
                ++audible;
                EXPECT_FLOAT_EQ(out[2 * k] * 65536.0f, static_cast<float>(at + k - 1000)) << k;
            }
            return audible > 0;
        }));
    };
    engine->set_position(25000);
    ASSERT_TRUE(engine->load_track_from_file(kTrack, numbered_wav("a.wav", 96000), 1000));
    expect_on_timeline("loaded with the playhead at 25000");
    engine->set_position(60000);
    expect_on_timeline("sought to 60000 while playing");
}

TEST_F(Engine, AnUpdatedPathIsReadFromTheNextSeek) {
    ASSERT_TRUE(engine->load_track_from_file(kTrack, numbered_wav("a.wav", 48000), 0));
    auto moved = dir / "moved.wav";
    test::write_wav(moved, std::vector<float>(2 * 48000, 0.75f), 2, 48000, test::kFloatWav);
    engine->update_track_path(kTrack, moved);
    engine->set_position(0);
    engine->play();
    std::vector<float> out;
    ASSERT_TRUE(wait_until([&] {
        out = backend->render(512);
        return out[0] == 0.75f;
    }));
    engine->update_track_path(kOther, moved);  // no such track: nothing happens
}

TEST_F(Engine, ReloadingKeepsTheTrackSettings) {
    ASSERT_TRUE(engine->load_track_from_file(kTrack, numbered_wav("a.wav", 48000), 0));
    engine->set_volume(kTrack, 0.25f);
    engine->set_pan(kTrack, -1.0f);
    engine->set_mute(kTrack, true);
    ASSERT_TRUE(engine->load_track_from_file(kTrack, numbered_wav("b.wav", 48000), 0));
    engine->play();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(silent(backend->render(512)));  // still muted
    engine->set_mute(kTrack, false);
    auto out = first_audible_buffer();
    EXPECT_GT(out[2 * 10], 0.0f);
    EXPECT_EQ(out[2 * 10 + 1], 0.0f);  // still panned hard left
    EXPECT_FLOAT_EQ((out[2 * 11] - out[2 * 10]) * 65536.0f, 0.25f);
}

TEST_F(Engine, AFailedReloadLeavesTheTrackWithoutASlot) {
    ASSERT_TRUE(engine->load_track_from_file(kTrack, numbered_wav("a.wav", 4800), 0));
    engine->arm_track(kTrack);
    auto missing = engine->load_track_from_file(kTrack, dir / "gone.wav", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "open WAV: No such file or directory");
    EXPECT_EQ(engine->track_count(), 0u);
    engine->play();
    EXPECT_TRUE(silent(backend->render(512)));
}

TEST_F(Engine, FilesThatAreNotWavAreRejectedWithTheReadersText) {
    auto text = dir / "notes.wav";
    std::ofstream(text) << "not audio at all, just words";
    auto result = engine->load_track_from_file(kTrack, text, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AudioError::Kind::InvalidWav);
    EXPECT_EQ(result.error().to_string().rfind("invalid WAV file: read WAV header: ", 0), 0u)
        << result.error().to_string();
    auto folder = engine->load_track_from_file(kTrack, dir.path(), 0);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(), "open WAV: Is a directory");
}

TEST_F(Engine, SettersIgnoreATrackWithoutASlotUntilAnInputSettingCreatesOne) {
    engine->set_volume(kTrack, 0.25f);
    EXPECT_EQ(engine->track_count(), 0u);
    ASSERT_TRUE(engine->load_track_from_file(kTrack, numbered_wav("a.wav", 48000), 0));
    auto full = first_audible_buffer();
    EXPECT_FLOAT_EQ((full[2 * 11] - full[2 * 10]) * 65536.0f, 1.0f);

    engine->set_input_trim(kOther, 20.0f);  // a placeholder
    EXPECT_EQ(engine->track_count(), 2u);
    engine->set_volume(kOther, 0.25f);
    ASSERT_TRUE(engine->load_track_from_file(kOther, numbered_wav("b.wav", 48000), 0));
    engine->set_mute(kTrack, true);
    auto out = first_audible_buffer();
    EXPECT_FLOAT_EQ((out[2 * 11] - out[2 * 10]) * 65536.0f, 0.25f);
}

TEST_F(Engine, UnloadingAnArmedTrackDisarmsIt) {
    engine->set_input_monitor(kTrack, true);
    engine->arm_track(kTrack);
    engine->arm_track(kOther);
    EXPECT_TRUE(engine->is_armed(kTrack));
    engine->unload_track(kTrack);
    EXPECT_FALSE(engine->is_armed(kTrack));
    EXPECT_EQ(engine->armed_tracks(), std::vector<Uuid>{kOther});
    EXPECT_EQ(engine->track_count(), 0u);
}

TEST_F(Engine, TheOutputStreamOpensOnceAndAFailedOpenCanBeRetried) {
    auto owned = std::make_unique<test::ManualBackend>();
    auto* failing = owned.get();
    failing->fail_output_open = AudioError::stream("Device unavailable");
    AudioEngine other(std::move(owned), EngineConfig{44100, 256, 2});
    auto first = other.start_output_stream();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(), "stream error: Device unavailable");
    failing->fail_output_open.reset();
    EXPECT_TRUE(other.start_output_stream());
    EXPECT_TRUE(other.start_output_stream());
    EXPECT_EQ(failing->output_opens, 1);
    EXPECT_EQ(failing->output_config.buffer_size, 256u);
    EXPECT_EQ(failing->output_config.sample_rate, 44100u);
}

// The output device goes away under a playing transport: the transport stops, the failure
// is told once, and playing opens the stream anew or fails with the device's reason.
TEST_F(Engine, AFailedOutputStopsTheTransportIsToldOnceAndPlayingReopensIt) {
    ASSERT_TRUE(engine->play());
    ASSERT_TRUE(engine->is_playing());
    EXPECT_EQ(engine->take_new_failure(), std::nullopt);

    const AudioError gone = AudioError::stream("the audio stream stopped (device gone or audio server quit)");
    backend->output_failed = gone;
    EXPECT_FALSE(engine->is_playing()) << "at once, before anyone is told";
    EXPECT_EQ(engine->take_new_failure(), gone);
    EXPECT_EQ(engine->take_new_failure(), std::nullopt) << "told once";
    uint64_t frozen = engine->position();
    EXPECT_FALSE(engine->is_playing());

    backend->fail_output_open = AudioError::stream("Device unavailable");
    auto refused = engine->play();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "stream error: Device unavailable");
    EXPECT_FALSE(engine->is_playing());
    EXPECT_EQ(backend->output_opens, 1);

    backend->fail_output_open.reset();
    ASSERT_TRUE(engine->play());
    EXPECT_EQ(backend->output_opens, 2) << "the failed stream was replaced";
    EXPECT_TRUE(engine->is_playing());
    backend->render(512);
    EXPECT_EQ(engine->position(), frozen + 512) << "the new stream drives the transport";

    // A second failure is a new one, and is told again.
    backend->output_failed = gone;
    EXPECT_EQ(engine->take_new_failure(), gone);
}

// An input stream that fails is told once too; it leaves the transport alone.
TEST_F(Engine, AFailedInputIsToldOnceAndLeavesTheTransportPlaying) {
    ASSERT_TRUE(engine->play());
    const AudioError gone = AudioError::stream("the JACK server quit");
    backend->input_failed = gone;
    EXPECT_EQ(engine->take_new_failure(), gone);
    EXPECT_EQ(engine->take_new_failure(), std::nullopt);
    EXPECT_TRUE(engine->is_playing());
}

// When one cause stops both directions (an audio server that quits), it is told once.
TEST_F(Engine, AnInputFailingWithTheOutputIsToldOnceWithIt) {
    ASSERT_TRUE(engine->play());
    const AudioError quit = AudioError::stream("the JACK server quit");
    backend->output_failed = quit;
    backend->input_failed = quit;
    EXPECT_EQ(engine->take_new_failure(), quit);
    EXPECT_EQ(engine->take_new_failure(), std::nullopt);
    EXPECT_EQ(engine->take_new_failure(), std::nullopt);

    // An input failing for a cause of its own is still told.
    backend->input_failed = std::nullopt;
    EXPECT_EQ(engine->take_new_failure(), std::nullopt);
    backend->input_failed = AudioError::stream("device unplugged");
    EXPECT_EQ(engine->take_new_failure(), AudioError::stream("device unplugged"));
}

TEST_F(Engine, TakingTheMetersResetsTheirPeaks) {
    ASSERT_TRUE(engine->load_track_from_file(kTrack, numbered_wav("a.wav", 48000), 0));
    auto out = first_audible_buffer();
    auto meters = engine->take_metering();
    ASSERT_EQ(meters.track_meters.size(), 1u);
    EXPECT_EQ(meters.track_meters[0].track_id, kTrack);
    EXPECT_FLOAT_EQ(meters.track_meters[0].peak_l, out[2 * 511]);
    EXPECT_FLOAT_EQ(meters.track_meters[0].peak_r, -out[2 * 511 + 1]);
    auto again = engine->take_metering();
    ASSERT_EQ(again.track_meters.size(), 1u);
    EXPECT_EQ(again.track_meters[0].peak_l, 0.0f);
    EXPECT_TRUE(again.rec_peaks.empty());
}

TEST_F(Engine, ArmedCountInHoldsThePositionAtTheClampedClickVolume) {
    engine->set_click_volume(1.7f);
    engine->set_click_count_in(1);
    engine->arm_count_in();
    engine->play();
    auto out = backend->render(512);
    EXPECT_EQ(engine->position(), 0u);
    ClickGenerator loud(48000);
    loud.volume = 1.0f;
    EXPECT_FLOAT_EQ(out[2 * 10], loud.sample_at(10));

}

TEST_F(Engine, WithoutATempoThereIsNoCountInToArm) {
    engine->set_click_count_in(1);
    engine->set_click_tempo(0, 4);
    engine->arm_count_in();
    engine->play();
    backend->render(512);
    EXPECT_EQ(engine->position(), 512u);
}

// Fifty passes of a loop over a track streamed from disk: at every wrap, the two buffers
// before the loop end and the two after the loop start are the file's own frames.
TEST_F(Engine, LoopWrapsOfAStreamedTrackAreSeamless) {
    constexpr uint64_t kLoopStart = 24000;
    constexpr uint64_t kLoopEnd = 36000;  // not a whole number of buffers
    constexpr uint64_t kLength = kLoopEnd - kLoopStart;
    constexpr int kPasses = 50;
    std::vector<float> ramp(48000);
    for (size_t f = 0; f < ramp.size(); ++f) ramp[f] = static_cast<float>(f + 1) / 1048576.0f;
    auto path = dir / "ramp.wav";
    test::write_wav(path, ramp, 1, 48000, test::kFloatWav);
    ASSERT_TRUE(engine->load_track_from_file(kTrack, path, 0));
    engine->set_loop(true, kLoopStart, kLoopEnd);
    // The disk thread fills the ring and reads the loop head ahead within a few passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine->play();

    std::vector<float> left;
    const size_t frames = kLoopEnd + kPasses * kLength + 1024;
    while (left.size() < frames) {
        auto out = backend->render(512);
        for (size_t k = 0; k < 512; ++k) left.push_back(out[2 * k]);
        // About four times real time, well within what the disk thread sustains.
        std::this_thread::sleep_for(std::chrono::microseconds(2500));
    }
    auto file_frame = [&](uint64_t k) { return k < kLoopEnd ? k : kLoopStart + (k - kLoopStart) % kLength; };
    for (int pass = 0; pass < kPasses; ++pass) {
        uint64_t wrap = kLoopEnd + static_cast<uint64_t>(pass) * kLength;  // first frame after the wrap
        size_t wrong = 0;
        for (uint64_t k = wrap - 1024; k < wrap + 1024; ++k) wrong += left[k] != ramp[file_frame(k)];
        EXPECT_EQ(wrong, 0u) << "wrap " << pass;
    }
}

TEST_F(Engine, AReceivedStreamIsCountedAndDetachingEndsStreamOnly) {
    auto [received, receive] = make_spsc_ring(8192);
    for (int s = 0; s < 3; ++s) received->push(std::vector<float>(1920, s == 1 ? -0.5f : 0.25f));
    engine->attach_streaming_recv_only(std::move(receive));
    engine->set_stream_only(true);
    engine->play();
    backend->render(512);
    auto diagnostics = engine->stream_diagnostics();
    EXPECT_EQ(diagnostics.mixed, 1024u);
    EXPECT_EQ(diagnostics.peak, 0.25f);
    backend->render(512);
    backend->render(512);
    diagnostics = engine->stream_diagnostics();
    EXPECT_EQ(diagnostics.mixed, 3072u);
    EXPECT_EQ(diagnostics.peak, 0.5f);
    EXPECT_EQ(engine->stream_diagnostics().peak, 0.0f);  // reading reset it
    engine->detach_streaming();
    EXPECT_EQ(engine->stream_diagnostics().mixed, 0u);
    EXPECT_TRUE(silent(backend->render(512)));
}

// The room's voices are heard stopped and playing, after the master volume, and never reach
// the stream sender's copy of the mix.
TEST_F(Engine, TalkbackIsAddedLastAndStaysOutOfTheStream) {
    ASSERT_TRUE(engine->load_track_from_file(kTrack, numbered_wav("a.wav", 48000), 0));
    engine->set_master_volume(0.5f);
    auto [voices, voices_end] = make_spsc_ring(8192);
    engine->attach_talkback(std::move(voices_end));
    auto [send_end, sent] = make_spsc_ring(8192);
    engine->attach_streaming_send_only(std::move(send_end));

    voices->push(std::vector<float>(1024, 0.125f));
    auto stopped = backend->render(512);
    EXPECT_TRUE(std::ranges::all_of(stopped, [](float s) { return s == 0.125f; }));
    EXPECT_EQ(sent->read_available(), 0u) << "nothing is sent while stopped";

    // Every playing buffer is the mix sent, at the master volume, plus the voices; the disk
    // thread may take a few buffers to bring the track's audio.
    engine->play();
    std::vector<float> mix(1024);
    ASSERT_TRUE(wait_until([&] {
        voices->push(std::vector<float>(1024, 0.125f));
        auto playing = backend->render(512);
        EXPECT_EQ(sent->pop(mix), 1024u);
        for (size_t i = 0; i < mix.size(); ++i) EXPECT_FLOAT_EQ(playing[i], 0.5f * mix[i] + 0.125f) << i;
        return !silent(mix);
    }));

    engine->detach_talkback();
    auto after = backend->render(512);
    ASSERT_EQ(sent->pop(mix), 1024u);
    for (size_t i = 0; i < mix.size(); ++i) ASSERT_FLOAT_EQ(after[i], 0.5f * mix[i]) << i;
}

}  // namespace
}  // namespace vorlane
