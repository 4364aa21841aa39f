// The track table's tracks as the mixer sees them, and control actions against a running
// output callback.
#include "audio/engine/track_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "audio/engine/output_renderer.hpp"
#include "support/files.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

// Fixed ids, so that the expected track lists and meter vectors below can be written out
// literally.
const Uuid kTrack = *Uuid::parse("6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
const Uuid kOther = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Shared by the fixture and the control-action test, so every TrackTable here is built with the
// same figures.
constexpr EngineConfig kConfig{48000, 512, 2};

class Tracks : public testing::Test {
protected:
    // Reads the latest published track list, which is what the mixer picks up next, not the
    // table's own slots.
    std::vector<Uuid> mixer_tracks() {
        std::vector<Uuid> ids;
        for (const auto& track : mix->tracks.latest()->tracks) ids.push_back(track->track_id);
        return ids;
    }
    // at() throws on a missing index, so a track absent from the mixer fails the test instead of
    // reading past the list.
    MixTrack& mixer_track(size_t i) { return *mix->tracks.latest()->tracks.at(i); }

    test::TempDir dir;
    // transport and mix are declared before table, so they are constructed first and the table
    // receives live pointers; moving table above them would hand it empty shared_ptrs.
    std::shared_ptr<TransportState> transport = std::make_shared<TransportState>();
    std::shared_ptr<MixShared> mix = std::make_shared<MixShared>(48000);
    TrackTable table{kConfig, transport, mix};
};

TEST_F(Tracks, AStreamedTrackThatLeavesTheMixerComesBackWithItsLastGains) {
    auto path = dir / "a.wav";
    test::write_wav(path, std::vector<float>(2 * 4800, 0.5f), 2, 48000, test::kFloatWav);
    ASSERT_TRUE(table.load(kTrack, path, 0));
    mixer_track(0).set_last_gains(Gains{0.25f, 0.75f});  // what an audible buffer leaves
    table.unload(kTrack);
    EXPECT_TRUE(mixer_tracks().empty());

    // The mixer list was empty in between, so the gains found after reloading must have been kept
    // by the table under the track's id.
    ASSERT_TRUE(table.load(kTrack, path, 0));
    ASSERT_EQ(mixer_tracks(), std::vector<Uuid>{kTrack});
    EXPECT_EQ(mixer_track(0).last_gains(), (Gains{0.25f, 0.75f}));
}

TEST_F(Tracks, APlaceholderIsInTheMixerAtOnceAndLeavesItWithItsLastGainsKept) {
    // Editing the slot directly reaches the mixer only through push_settings.
    table.slot_or_placeholder(kTrack).volume = 0.5f;
    table.push_settings(kTrack);
    ASSERT_EQ(mixer_tracks(), std::vector<Uuid>{kTrack});
    EXPECT_EQ(mixer_track(0).controls.volume, 0.5f);
    // A placeholder plays an empty in-memory buffer at the mix's 48000 rate, so it is in the mixer
    // but silent.
    const auto* memory = std::get_if<InMemoryAudio>(&mixer_track(0).source);
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->samples->empty());
    EXPECT_EQ(memory->sample_rate, 48000u);
    mixer_track(0).set_last_gains(Gains{0.5f, 0.5f});

    // The drop removes the id from both the table and the mixer, yet re-adding it restores the
    // gains set just before.
    table.drop_placeholder(kTrack);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(mixer_tracks().empty());
    table.slot_or_placeholder(kTrack);
    ASSERT_EQ(mixer_tracks(), std::vector<Uuid>{kTrack});
    EXPECT_EQ(mixer_track(0).last_gains(), (Gains{0.5f, 0.5f}));
}

TEST_F(Tracks, SettingsReachTheMixerClampedAndMetersAreReadInTheOrderTracksWereAdded) {
    // kOther is added first, so it is mixer_track(0) and kTrack is mixer_track(1), the order
    // take_meters reports in.
    table.slot_or_placeholder(kOther);
    table.slot_or_placeholder(kTrack);
    struct Case {
        float asked, kept;
    };
    // Volume is clamped to 0..2: 3.5 becomes 2.0 and -1 becomes 0. Pan is clamped to -1..1, so -4
    // below arrives as -1.
    for (auto c : {Case{2.0f, 2.0f}, Case{3.5f, 2.0f}, Case{-1.0f, 0.0f}, Case{0.7f, 0.7f}}) {
        table.set_volume(kTrack, c.asked);
        EXPECT_EQ(mixer_track(1).controls.volume, c.kept) << c.asked;
    }
    table.set_pan(kTrack, -4.0f);
    table.set_mute(kTrack, true);
    table.set_solo(kTrack, true);
    EXPECT_EQ(mixer_track(1).controls.pan, -1.0f);
    EXPECT_TRUE(mixer_track(1).controls.muted);
    EXPECT_TRUE(mixer_track(1).controls.soloed);

    mixer_track(0).controls.peak_l = 0.5f;
    mixer_track(1).controls.peak_r = 0.25f;
    EXPECT_EQ(table.take_meters(), (std::vector<TrackMeter>{{kOther, 0.5f, 0.0f}, {kTrack, 0.0f, 0.25f}}));
    // take_meters resets each peak as it reads it, so a second call with no audio between sees
    // only zeros.
    EXPECT_EQ(table.take_meters(), (std::vector<TrackMeter>{{kOther, 0.0f, 0.0f}, {kTrack, 0.0f, 0.0f}}));
}

TEST_F(Tracks, ReplacedTrackListsAreFreedOnceTheCallbackHasMovedOn) {
    OutputRenderer render(transport, mix, 2);
    std::vector<float> out(2 * 512);
    // The callback now holds the list current at this render.
    render(out);
    table.slot_or_placeholder(kTrack);
    table.slot_or_placeholder(kOther);
    // Each added track publishes a new list, and the replaced one is retired rather than freed
    // while the callback may still use it.
    EXPECT_GE(mix->tracks.retired(), 1u) << "the callback may still hold the list it took last";
    // Once the callback has taken the newest list, take_meters on the control side leaves nothing
    // retired.
    render(out);
    (void)table.take_meters();
    EXPECT_EQ(mix->tracks.retired(), 0u);
}

// 32 tracks: one plays a file from disk, soloed; a control thread changes the volume, pan,
// mute and solo of the other 31 (and reads the meters) as fast as it can while the output
// callback plays 60 seconds. The played track must come out sample for sample as it does
// with nobody touching anything: no buffer lost or delayed by a control action.
TEST(ControlActions, NeverCostTheOutputABuffer) {
    // 60 × 48000 / 512 = 5625 buffers exactly.
    constexpr size_t kBuffers = 60 * 48000 / 512;
    test::TempDir dir;
    auto path = dir / "played.wav";
    std::vector<float> signal(kBuffers * 512);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.5f * std::sin(static_cast<float>(i) * 0.0123f);
    test::write_wav(path, signal, 1, 48000, test::kPcm16Wav);

    // Each run builds its own transport, mix and table, so both runs start from the same state.
    auto play = [&](bool with_control_thread) {
        auto transport = std::make_shared<TransportState>();
        auto mix = std::make_shared<MixShared>(48000);
        TrackTable table(kConfig, transport, mix);
        const Uuid played = Uuid::new_v4();
        EXPECT_TRUE(table.load(played, path, 0));
        table.set_solo(played, true);
        std::vector<Uuid> others;
        for (int i = 0; i < 31; ++i) {
            others.push_back(Uuid::new_v4());
            table.slot_or_placeholder(others.back());
        }
        // The played track's ring is taken before rendering, so the loop below can wait on the
        // disk thread filling it.
        const auto& ring = std::get<StreamedAudio>(table.find(played)->mix->source).ring;
        OutputRenderer render(transport, mix, 2);
        transport->playing = true;

        // Left default-constructed, and so not joinable, in the undisturbed run; the check after
        // rendering relies on this.
        std::jthread control;
        // Written only by the control thread and read only after the join, so the count needs no
        // synchronisation.
        size_t changes = 0;
        if (with_control_thread) {
            control = std::jthread([&](std::stop_token stop) {
                // A fixed seed makes the disturbed run's sequence of changes the same on every
                // execution.
                std::mt19937 random(7);
                std::uniform_real_distribution<float> unit(0.0f, 1.0f);
                while (!stop.stop_requested()) {
                    for (const Uuid& id : others) {
                        table.set_volume(id, 2.0f * unit(random));
                        table.set_pan(id, 2.0f * unit(random) - 1.0f);
                        table.set_mute(id, unit(random) < 0.5f);
                        table.set_solo(id, unit(random) < 0.5f);
                        changes += 4;
                    }
                    (void)table.take_meters();
                }
            });
        }
        std::vector<float> output;
        // 1024 samples per buffer: 512 frames on the renderer's two output channels.
        output.reserve(kBuffers * 1024);
        std::vector<float> buffer(1024);
        for (size_t b = 0; b < kBuffers; ++b) {
            // Paced by the disk thread rather than a clock, so both runs read the same frames.
            while (ring->read_available() < 512) std::this_thread::yield();
            render(buffer);
            output.insert(output.end(), buffer.begin(), buffer.end());
        }
        if (control.joinable()) {
            control.request_stop();
            control.join();
            // 60'000 changes over 60 seconds of playback is 1000 a second.
            EXPECT_GT(changes, 60'000u) << "at least 1 kHz over the 60 seconds played";
        }
        return output;
    };

    std::vector<float> undisturbed = play(false);
    std::vector<float> disturbed = play(true);
    ASSERT_EQ(undisturbed.size(), disturbed.size());
    size_t differing = 0;
    // Exact float comparison: the output must match sample for sample, not within a tolerance.
    for (size_t i = 0; i < undisturbed.size(); ++i) differing += undisturbed[i] != disturbed[i];
    EXPECT_EQ(differing, 0u);
    // Guards against both runs matching only because both are silent.
    EXPECT_NE(undisturbed[2 * 1000], 0.0f) << "the played track is heard";
}

}  // namespace
}  // namespace vorlane
