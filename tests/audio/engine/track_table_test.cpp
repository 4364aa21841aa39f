// The track table's copy of its slots in the mixer, read straight from the mixer state.
#include "audio/engine/track_table.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

const Uuid kTrack = *Uuid::parse("6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
const Uuid kOther = *Uuid::parse("11111111-2222-4333-8444-555555555555");

class Tracks : public testing::Test {
protected:
    // What the output callback leaves on a track after an audible buffer.
    void set_last_gains(const Uuid& id, Gains gains) {
        for (auto& track : (*mix->lock())->tracks) {
            if (track.track_id == id) track.last_gains = gains;
        }
    }
    std::vector<Uuid> mixer_tracks() {
        std::vector<Uuid> ids;
        for (const auto& track : (*mix->lock())->tracks) ids.push_back(track.track_id);
        return ids;
    }

    test::TempDir dir;
    std::shared_ptr<Guarded<MixState>> mix = std::make_shared<Guarded<MixState>>(MixState(48000));
    std::shared_ptr<Guarded<MeteringData>> metering = std::make_shared<Guarded<MeteringData>>();
    TrackTable table{EngineConfig{48000, 512, 2}, mix, metering};
};

TEST_F(Tracks, AStreamedTrackThatLeavesTheMixerComesBackWithItsLastGains) {
    auto path = dir / "a.wav";
    test::write_wav(path, std::vector<float>(2 * 4800, 0.5f), 2, 48000, test::kFloatWav);
    ASSERT_TRUE(table.load(kTrack, path, 0));
    set_last_gains(kTrack, Gains{0.25f, 0.75f});
    table.unload(kTrack);
    EXPECT_TRUE(mixer_tracks().empty());
    EXPECT_EQ((*mix->lock())->retained_gains.at(kTrack), (Gains{0.25f, 0.75f}));

    ASSERT_TRUE(table.load(kTrack, path, 0));
    auto m = mix->lock();
    ASSERT_EQ((*m)->tracks.size(), 1u);
    EXPECT_EQ((*m)->tracks[0].last_gains, (Gains{0.25f, 0.75f}));
    EXPECT_TRUE((*m)->retained_gains.empty());
}

TEST_F(Tracks, APlaceholderJoinsTheMixerOnSyncAndLeavesItWithItsLastGainsKept) {
    table.slot_or_placeholder(kTrack).volume = 0.5f;
    EXPECT_TRUE(mixer_tracks().empty()) << "nothing reaches the mixer before a sync";
    table.sync_to_mixer();
    ASSERT_EQ(mixer_tracks(), std::vector<Uuid>{kTrack});
    {
        auto m = mix->lock();
        EXPECT_EQ((*m)->tracks[0].volume, 0.5f);
        const auto* memory = std::get_if<InMemoryAudio>(&(*m)->tracks[0].source);
        ASSERT_NE(memory, nullptr);
        EXPECT_TRUE(memory->samples->empty());
        EXPECT_EQ(memory->sample_rate, 48000u);
    }
    set_last_gains(kTrack, Gains{0.5f, 0.5f});

    table.drop_placeholder(kTrack);
    EXPECT_EQ(table.size(), 0u);
    table.sync_to_mixer();
    EXPECT_TRUE(mixer_tracks().empty());
    table.slot_or_placeholder(kTrack);
    table.sync_to_mixer();
    auto m = mix->lock();
    ASSERT_EQ((*m)->tracks.size(), 1u);
    EXPECT_EQ((*m)->tracks[0].last_gains, (Gains{0.5f, 0.5f}));
}

TEST_F(Tracks, TheMeterListsHaveRoomForEveryTrackBeforeTheMixerSeesIt) {
    table.slot_or_placeholder(kTrack);
    table.slot_or_placeholder(kOther);
    table.sync_to_mixer();
    EXPECT_GE((*mix->lock())->buffer_meters.capacity(), 2u);
    EXPECT_GE((*metering->lock())->track_meters.capacity(), 2u);
}

}  // namespace
}  // namespace vorlane
