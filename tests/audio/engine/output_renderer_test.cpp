// The output callback driven directly with buffers the test owns.
#include "audio/engine/output_renderer.hpp"

#include "audio/engine/track_table.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlane {
namespace {

// Frames in each buffer `run` renders by default; the output is stereo, so a buffer holds twice
// this many samples, and a streamed track's scratch block holds this many frames of its channels.
constexpr size_t kFrames = 512;

// Only the last byte is set, so each `n` gives a distinct id that the meter comparisons can tell
// apart.
Uuid id(uint8_t n) {
    std::array<uint8_t, 16> bytes{};
    bytes[15] = n;
    return Uuid(bytes);
}

using TrackPtr = std::shared_ptr<MixTrack>;

// `samples` are interleaved with `channels` per frame, at 48000 Hz, and the track begins at
// timeline frame `start`; for example, 2 * kFrames samples with 2 channels last 512 frames.
TrackPtr memory_track(uint8_t n, std::vector<float> samples, uint16_t channels, uint64_t start = 0) {
    return std::make_shared<MixTrack>(
        id(n), InMemoryAudio{std::make_shared<const std::vector<float>>(std::move(samples)), 48000}, start, channels);
}

// A streamed track whose ring (and loop head) the test fills, as the disk thread would.
struct Streamed {
    // Published to the mix through `set_tracks`, like any other track.
    TrackPtr track;
    // The write end of the track's ring; pushing here stands in for the disk thread's reads.
    RingProducer producer;
    // Shared with the track: the seek and flush requests, `refill_frame` and the loop head pass
    // through it in both directions.
    std::shared_ptr<StreamFlags> flags;
};

// `ring_frame` is the frame of the file the ring's first sample holds.
Streamed streamed_track(uint8_t n, uint16_t channels, uint64_t total_frames, uint64_t start = 0,
                        uint64_t ring_frame = 0) {
    // Capacity is `channels` × 96000 samples, so a stereo ring holds 96000 frames;
    // `AStreamThatCannotCatchUpIsSoughtToThePlayhead` places the playhead beyond that.
    auto [producer, consumer] = make_spsc_ring(size_t{channels} * 96000);
    auto flags = std::make_shared<StreamFlags>();
    // The scratch vector holds one kFrames block of the track's channels; `ring_frame` tells the
    // callback which file frame the ring's first sample is.
    auto track = std::make_shared<MixTrack>(
        id(n),
        StreamedAudio{std::move(consumer), flags, total_frames, std::vector<float>(kFrames * channels), 0, ring_frame,
                      false},
        start, channels);
    return {std::move(track), std::move(producer), flags};
}

// Stereo frames numbered from `first`: left = f ÷ 65536, right = −f ÷ 65536.
std::vector<float> numbered(size_t first, size_t count) {
    // Dividing by 65536, a power of two, keeps each value exact in a float for every frame these
    // tests use, so `!=` comparisons can identify a frame exactly, and the sign tells the channels
    // apart.
    std::vector<float> samples;
    for (size_t f = first; f < first + count; ++f) {
        samples.push_back(static_cast<float>(f) / 65536.0f);
        samples.push_back(-static_cast<float>(f) / 65536.0f);
    }
    return samples;
}

// Each test gets a fresh transport, mix and renderer, and calls the renderer directly as the
// device's output callback would.
class OutputCallback : public testing::Test {
protected:
    std::vector<float> run(size_t frames = kFrames) {
        // Prefilled with −99 so that any sample the renderer left unwritten stands out; two
        // samples per frame because the renderer is built for 2 output channels.
        std::vector<float> buffer(frames * 2, -99.0f);
        render(buffer);
        return buffer;
    }
    void set_tracks(std::vector<TrackPtr> tracks) {
        // The list is published, not edited in place; the renderer's next call sees the latest
        // list.
        mix->tracks.publish(std::make_shared<TrackList>(TrackList{std::move(tracks)}));
    }
    // Reads from the latest published list, so it is valid only after `set_tracks`, and `i` is not
    // checked.
    MixTrack& track(size_t i) { return *mix->tracks.latest()->tracks[i]; }
    std::vector<TrackMeter> meters() {
        std::vector<TrackMeter> all;
        for (const auto& t : mix->tracks.latest()->tracks) {
            // One entry per track, in list order, with the peak values the renderer last stored.
            all.push_back({t->track_id, t->controls.peak_l.load(), t->controls.peak_r.load()});
        }
        return all;
    }
    // Live input waiting for the output, as stereo pairs, from a stream of its own.
    RingConsumer feed_live(const std::vector<float>& stereo) {
        // Samples are pushed before the feed is published, so the callback never sees an empty
        // ring; the returned consumer lets a test check that the input was drained.
        auto [producer, consumer] = make_spsc_ring(kMonitorBufferCap);
        producer->push(stereo);
        mix->monitor.publish(std::make_shared<MonitorFeed>(MonitorFeed{consumer}));
        return consumer;
    }
    void play_from(uint64_t position) {
        // The position is set first, so the first playing buffer starts there.
        transport->position = position;
        transport->playing = true;
    }

    std::shared_ptr<TransportState> transport = std::make_shared<TransportState>();
    std::shared_ptr<MixShared> mix = std::make_shared<MixShared>(48000);
    // Declared after `transport` and `mix`, so it is constructed after both of the objects it is
    // given.
    OutputRenderer render{transport, mix, 2};
};

// In these cases the side the pan points towards keeps the full volume and the other side falls
// linearly: volume 0.8 at pan −0.5 gives left 0.8 and right 0.8 × (1 − 0.5) = 0.4, and a volume of
// 2.0 is not clamped.
TEST_F(OutputCallback, PanLawSplitsTheVolumeBetweenSides) {
    struct Case {
        float volume, pan, left, right;
    };
    for (auto c : {Case{0.8f, 1.0f, 0.0f, 0.8f}, Case{0.8f, -0.5f, 0.8f, 0.4f}, Case{0.8f, 0.5f, 0.4f, 0.8f},
                   Case{1.0f, 0.0f, 1.0f, 1.0f}, Case{2.0f, -0.5f, 2.0f, 1.0f}}) {
        set_tracks({memory_track(1, std::vector<float>(2 * kFrames, 1.0f), 2)});
        track(0).controls.volume = c.volume;
        track(0).controls.pan = c.pan;
        play_from(0);
        auto out = run();
        // First, middle and last frames agree, so a new track starts at its gains with no ramp in
        // its first buffer.
        for (size_t k : {size_t{0}, size_t{255}, kFrames - 1}) {
            EXPECT_FLOAT_EQ(out[2 * k], c.left) << "pan " << c.pan << " frame " << k;
            EXPECT_FLOAT_EQ(out[2 * k + 1], c.right) << "pan " << c.pan << " frame " << k;
        }
        // With all-1.0 samples, the peaks and the stored gains both equal the applied gains.
        EXPECT_EQ(meters(), (std::vector<TrackMeter>{{id(1), c.left, c.right}}));
        EXPECT_EQ(track(0).last_gains(), (Gains{c.left, c.right}));
    }
}

TEST_F(OutputCallback, AGainChangeRampsLinearlyOverOneBuffer) {
    set_tracks({memory_track(1, std::vector<float>(4 * kFrames, 1.0f), 1)});
    track(0).controls.volume = 0.0f;
    // Making the previous gains 1.0 while the target is 0 forces a ramp; frame k gets 1 − k/512,
    // so frame 256 is 0.5 and frame 511 is 1/512, on both sides of the mono track.
    track(0).set_last_gains(Gains{1.0f, 1.0f});
    play_from(0);
    auto out = run();
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[2 * 256], 0.5f);
    EXPECT_FLOAT_EQ(out[2 * 256 + 1], 0.5f);
    EXPECT_NEAR(out[2 * 511], 1.0f / 512.0f, 1e-6);
    auto next = run();  // settled at the target
    // Exactly 0, since the second buffer starts at the target.
    EXPECT_EQ(next[0], 0.0f);
}

TEST_F(OutputCallback, MuteSoloAndRecordingDecideWhichTracksAreHeard) {
    struct Case {
        const char* name;
        bool a_muted, a_soloed, a_recording, b_soloed, b_recording, stream_only;
        float heard;
    };
    // Track A plays 0.125, track B 0.5.
    const Case cases[] = {
        {"both", false, false, false, false, false, false, 0.625f},
        {"A muted", true, false, false, false, false, false, 0.5f},
        {"A soloed silences B", false, true, false, false, false, false, 0.125f},
        {"both soloed", false, true, false, true, false, false, 0.625f},
        {"muted and soloed", true, true, false, false, false, false, 0.0f},
        {"recording is silent even soloed", false, true, true, false, false, false, 0.0f},
        {"B recording", false, false, false, false, true, false, 0.125f},
        {"stream only", false, false, false, false, false, true, 0.0f},
    };
    // 0.125 and 0.5 are exact in binary, so every sum is exact. For example, "muted and soloed" is
    // silent: A's solo silences B, and A's mute silences A.
    for (const auto& c : cases) {
        // The tracks are rebuilt for every case, so no control carries over; `stream_only` is set
        // explicitly each time as well.
        set_tracks({memory_track(1, std::vector<float>(kFrames, 0.125f), 1),
                    memory_track(2, std::vector<float>(kFrames, 0.5f), 1)});
        track(0).controls.muted = c.a_muted;
        track(0).controls.soloed = c.a_soloed;
        track(0).controls.recording = c.a_recording;
        track(1).controls.soloed = c.b_soloed;
        track(1).controls.recording = c.b_recording;
        transport->stream_only = c.stream_only;
        play_from(0);
        auto out = run();
        EXPECT_FLOAT_EQ(out[2 * 100], c.heard) << c.name;
        EXPECT_FLOAT_EQ(out[2 * 100 + 1], c.heard) << c.name;
    }
}

TEST_F(OutputCallback, AMutedStreamedTrackKeepsConsumingAndKeepsItsLastGains) {
    auto s = streamed_track(1, 2, 4 * kFrames);
    s.producer->push(numbered(0, 4 * kFrames));
    set_tracks({s.track});
    play_from(0);
    // The first buffer plays frames 0–511 at gains 1.0, which become the last gains.
    run();
    track(0).controls.muted = true;
    track(0).controls.volume = 0.5f;
    // While muted, the track still pops frames 512–1023, so it stays in time, but outputs zero;
    // the new volume 0.5 is not yet taken into the last gains.
    auto muted = run();
    EXPECT_EQ(muted[2 * 10], 0.0f);
    EXPECT_EQ(track(0).last_gains(), (Gains{1.0f, 1.0f}));
    track(0).controls.muted = false;
    auto resumed = run();
    // In time: frame 1024 of the track, ramping from the gains it had before the mute.
    EXPECT_FLOAT_EQ(resumed[0], 1024.0f / 65536.0f);
    // The ramp goes from 1.0 towards 0.5, so frame 256 has gain 1 − 0.5 × 256/512 = 0.75.
    EXPECT_FLOAT_EQ(resumed[2 * 256], 1280.0f / 65536.0f * 0.75f);
}

TEST_F(OutputCallback, AStreamedTrackStartingMidBufferPopsOnlyItsOwnFrames) {
    // The buffer covers timeline frames 512–1023, and the track begins at 700, so its frame 0
    // falls at buffer index 700 − 512 = 188.
    auto s = streamed_track(1, 2, 1000, /*start=*/700);
    s.producer->push(numbered(0, 1000));
    set_tracks({s.track});
    play_from(512);
    auto out = run();
    EXPECT_EQ(out[2 * 187], 0.0f);
    EXPECT_FLOAT_EQ(out[2 * 188], 0.0f);  // the track's frame 0
    EXPECT_FLOAT_EQ(out[2 * 189], 1.0f / 65536.0f);
    // Index 511 is timeline frame 1023, which is track frame 323; its right channel is negative.
    EXPECT_FLOAT_EQ(out[2 * 511 + 1], -323.0f / 65536.0f);
    // Only the 324 frames 0–323 were taken, so 676 stereo frames stay in the ring.
    EXPECT_EQ(s.producer->read_available(), 2 * (1000 - 324));
}

TEST_F(OutputCallback, TheLoopWrapsAtItsEndWithinTheBuffer) {
    // A loop end of 96000 is exclusive; starting 256 frames before it puts the wrap at buffer
    // index 256.
    set_tracks({memory_track(1, numbered(0, 100000), 2)});
    transport->loop_start = 48000;
    transport->loop_end = 96000;
    transport->loop_enabled = true;
    play_from(95744);
    auto crossing = run();
    EXPECT_FLOAT_EQ(crossing[2 * 255], 95999.0f / 65536.0f);  // the loop's last frame
    EXPECT_FLOAT_EQ(crossing[2 * 256], 48000.0f / 65536.0f);  // then its first
    EXPECT_FLOAT_EQ(crossing[2 * 511 + 1], -48255.0f / 65536.0f);
    // After the wrap, 256 more frames were played: 48000 + 256.
    EXPECT_EQ(transport->position, 48256u);
}

TEST_F(OutputCallback, WithoutALoopHeadAStreamedTrackIsSoughtToTheLoopStartAtTheWrap) {
    // The ring holds frames from 95744 on, as read past the loop end, and there is no loop head.
    auto s = streamed_track(1, 2, 200000, 0, 95744);
    s.producer->push(numbered(95744, 2 * kFrames));
    set_tracks({s.track});
    transport->loop_start = 48000;
    transport->loop_end = 96000;
    transport->loop_enabled = true;
    play_from(95744);
    auto crossing = run();
    EXPECT_FLOAT_EQ(crossing[2 * 255], 95999.0f / 65536.0f);
    // The rest of the buffer is exactly silent, because the ring's frames lie past the loop end.
    EXPECT_EQ(crossing[2 * 256], 0.0f);  // silent until the ring refills
    EXPECT_TRUE(s.flags->seek_requested);
    EXPECT_EQ(s.flags->seek_position, 48000u);
    EXPECT_EQ(transport->position, 48256u);
}

TEST_F(OutputCallback, TheLoopHeadCarriesAStreamedTrackAcrossTheWrapUntilTheRingContinuesIt) {
    constexpr size_t kHead = 2048;
    auto s = streamed_track(1, 2, 200000, 0, 95744);
    // These 1024 frames run past the loop end; after the wrap only their first 256 are used.
    s.producer->push(numbered(95744, 2 * kFrames));  // the disk thread read on past the loop end
    LoopHead& head = s.flags->head;
    // The head holds frames 48000–50047 from the loop start, in place before the wrap.
    head.samples = numbered(48000, kHead);
    head.file_frame = 48000;
    head.frames = kHead;
    head.state = LoopHead::Ready;
    set_tracks({s.track});
    transport->loop_start = 48000;
    transport->loop_end = 96000;
    transport->loop_enabled = true;
    play_from(95744);

    std::vector<float> played = run();
    // The callback keeps the head while it plays from it, and a seek is requested to the frame
    // just after the head.
    EXPECT_EQ(head.state, LoopHead::Held);
    EXPECT_TRUE(s.flags->seek_requested);
    EXPECT_EQ(s.flags->seek_position, 48000u + kHead);  // the ring goes on where the head ends
    // The disk thread answers the seek; the ring is flushed at the next buffer and refilled after it.
    s.flags->refill_frame = 48000 + kHead;
    s.flags->seek_requested = false;
    s.flags->flush_requested = true;
    auto flushed = run();
    played.insert(played.end(), flushed.begin(), flushed.end());
    s.producer->push(numbered(48000 + kHead, 4 * kFrames));
    // Frame count: the buffer after the flush plays 48256–48767 from the head, and these five play
    // 48768–51327, of which the head covers frames up to 50047 and the ring, pushed from 50048,
    // covers the rest.
    for (int i = 0; i < 5; ++i) {
        auto out = run();
        played.insert(played.end(), out.begin(), out.end());
    }
    size_t wrong = 0;
    for (size_t k = 0; k < played.size() / 2; ++k) {
        // Seven buffers of left samples: 256 from before the wrap, then an unbroken run from the
        // loop start.
        uint64_t frame = k < 256 ? 95744 + k : 48000 + (k - 256);
        wrong += played[2 * k] != static_cast<float>(frame) / 65536.0f;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(head.state, LoopHead::Ready);  // given back once the ring took over
}

TEST_F(OutputCallback, AFlushEmptiesTheRingAndPlaysOneSilentBuffer) {
    auto s = streamed_track(1, 2, 10000);
    // Three buffers of frames, all of them discarded by the flush.
    s.producer->push(numbered(0, 3 * kFrames));
    set_tracks({s.track});
    s.flags->flush_requested = true;
    play_from(0);
    auto out = run();
    EXPECT_EQ(out[2 * 5], 0.0f);
    EXPECT_FALSE(s.flags->flush_requested);
    // The whole ring was emptied, not just one buffer's worth.
    EXPECT_EQ(s.producer->read_available(), 0u);
}

// Streamed tracks stay on the timeline whatever kept their ring from keeping pace: every
// audible frame is the file frame the playhead is at.
TEST_F(OutputCallback, StreamedTracksCatchUpWithThePlayheadInsteadOfPlayingLate) {
    auto s = streamed_track(1, 2, 100000);
    set_tracks({s.track});
    play_from(0);

    // An underrun: the first buffer finds half its frames, the next finds the rest late.
    s.producer->push(numbered(0, kFrames / 2));
    auto short_buffer = run();
    EXPECT_FLOAT_EQ(short_buffer[2 * 255], 255.0f / 65536.0f);
    EXPECT_EQ(short_buffer[2 * 256], 0.0f);
    // Frames 256 onward arrive late; the callback drops 256–511, which the playhead has already
    // passed, and plays on from 512.
    s.producer->push(numbered(kFrames / 2, 4 * kFrames));
    auto caught_up = run();
    EXPECT_FLOAT_EQ(caught_up[0], 512.0f / 65536.0f);

    // A buffer the device dropped: the playhead moved on, so must the track.
    transport->position = transport->position + kFrames;
    auto after_miss = run();
    EXPECT_EQ(transport->position, 4u * kFrames);
    EXPECT_FLOAT_EQ(after_miss[0], 1536.0f / 65536.0f);
    EXPECT_FLOAT_EQ(after_miss[2 * 511 + 1], -2047.0f / 65536.0f);
    EXPECT_FALSE(s.flags->seek_requested);
}

TEST_F(OutputCallback, AStreamThatCannotCatchUpIsSoughtToThePlayhead) {
    struct Case {
        const char* name;
        uint64_t ring_frame;
        uint64_t position;
    };
    const Case cases[] = {
        {"the playhead jumped back past what the ring holds", 50000, 10000},
        {"the playhead is further ahead than a ring holds", 0, 300000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = streamed_track(1, 2, 1000000, 0, c.ring_frame);
        s.producer->push(numbered(c.ring_frame, 4 * kFrames));
        set_tracks({s.track});
        play_from(c.position);
        // The playhead's frame cannot come from the ring, so the buffer is silent and a seek to
        // the playhead is requested.
        EXPECT_EQ(run()[0], 0.0f);
        EXPECT_TRUE(s.flags->seek_requested);
        EXPECT_EQ(s.flags->seek_position, c.position);
    }
}



TEST_F(OutputCallback, ASeekMadeWhileStoppedIsTakenSoPlaybackStartsOnItsFirstFrame) {
    auto s = streamed_track(1, 2, 100000);
    s.producer->push(numbered(0, kFrames));  // stale: from before the seek
    set_tracks({s.track});
    transport->position = 30000;
    // What the disk thread does with a seek to 30000.
    s.flags->refill_frame = 30000;
    s.flags->flush_requested = true;
    // While stopped, the buffer takes the flush but plays nothing, so the frames pushed after it
    // are the first ones played.
    run();
    EXPECT_FALSE(s.flags->flush_requested);
    EXPECT_EQ(s.producer->read_available(), 0u);
    s.producer->push(numbered(30000, kFrames));
    play_from(30000);
    auto first = run();
    EXPECT_FLOAT_EQ(first[0], 30000.0f / 65536.0f);
    EXPECT_FLOAT_EQ(first[2 * 511], 30511.0f / 65536.0f);
}

TEST_F(OutputCallback, ACaptureRequestOpensTheGateAtTheNextPlayingBuffer) {
    transport->capture_requested = true;
    // While stopped, the request is left pending.
    run();
    EXPECT_FALSE(mix->capture_gate) << "not while stopped";
    play_from(7000);
    run();
    EXPECT_TRUE(mix->capture_gate);
    EXPECT_FALSE(transport->capture_requested);
    // The capture starts at the first frame of that buffer, before the 512-frame advance.
    EXPECT_EQ(transport->capture_start, 7000u);
    EXPECT_EQ(transport->position, 7512u);
}

TEST_F(OutputCallback, PlaybackStopsAtTheEndOfTheMaterialUnlessSomethingKeepsItGoing) {
    struct Case {
        const char* name;
        bool click, punch, recording, no_tracks, stream_only;
        uint64_t position;
        bool playing;
    };
    const Case cases[] = {
        {"stops at the longest track's end", false, false, false, false, false, 1000, false},
        {"the click plays on", true, false, false, false, false, 1024, true},
        {"a punch region plays on", false, true, false, false, false, 1024, true},
        {"a recording plays on", false, false, true, false, false, 1024, true},
        {"no tracks play on", false, false, false, true, false, 1024, true},
        // A listener follows the stream, however short its own copy of the project is.
        {"a stream-only listener plays on", false, false, false, false, true, 1024, true},
    };
    for (const auto& c : cases) {
        // Cleared first, so the "no tracks" case really has none.
        set_tracks({});
        if (!c.no_tracks) {
            // Track 1 ends at 600 and track 2 plays 600–999, so the material ends at 1000, inside
            // the buffer 512–1023.
            set_tracks({memory_track(1, std::vector<float>(600, 0.5f), 1),
                        memory_track(2, std::vector<float>(400, 0.5f), 1, 600)});
        }
        mix->click.enabled = c.click;
        transport->punch_enabled = c.punch;
        transport->recording = c.recording;
        transport->stream_only = c.stream_only;
        play_from(512);
        run();
        // With nothing keeping it going, the position stops at 1000 rather than 1024.
        EXPECT_EQ(transport->position, c.position) << c.name;
        EXPECT_EQ(transport->playing, c.playing) << c.name;
    }
}

// A recording's capture starts with the first playing buffer, with or without a count-in,
// so one latency calibration holds for both.
TEST_F(OutputCallback, TheCountInClicksOneBarWhileThePositionWaitsThenTheCaptureStartsWithPlayback) {
    mix->click.count_in_bars = 1;
    set_tracks({memory_track(1, std::vector<float>(200000, 0.5f), 1)});
    ClickGenerator click(48000);  // the grid starts with the count-in, on an accent
    // 96000 frames at 48 kHz; 96000 / 512 = 187.5, so the count-in takes 188 buffers.
    transport->count_in_remaining = 96000;
    transport->capture_requested = true;
    play_from(1000);
    size_t buffers = 0;
    size_t mismatches = 0;
    while (transport->count_in_remaining > 0) {
        EXPECT_FALSE(mix->capture_gate);
        auto out = run();
        for (size_t k = 0; k < kFrames; ++k) {
            uint64_t elapsed = buffers * kFrames + k;
            // During the count-in only the click is heard, and not the track; the last buffer's
            // remaining 256 frames are silent rather than starting playback mid-buffer.
            float expected = elapsed < 96000 ? click.sample_at(elapsed) : 0.0f;
            mismatches += out[2 * k] != expected || out[2 * k + 1] != expected;
        }
        ++buffers;
        // The playhead stays put until the count-in is over.
        EXPECT_EQ(transport->position, 1000u);
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(buffers, 188u);  // 187 whole buffers and 256 frames of the last
    EXPECT_FALSE(mix->capture_gate);
    auto after = run();  // then playback proper, capturing from its first frame
    EXPECT_TRUE(mix->capture_gate);
    EXPECT_EQ(transport->capture_start, 1000u);
    EXPECT_FLOAT_EQ(after[2 * 300], 0.5f);
    EXPECT_EQ(transport->position, 1512u);
}

TEST_F(OutputCallback, ACountInBeforeAPunchLeavesTheGateToThePunch) {
    mix->click.count_in_bars = 1;
    transport->punch_enabled = true;
    transport->punch_in = 48000;
    transport->punch_out = 96000;
    // The 100 remaining frames are used up within one buffer.
    transport->count_in_remaining = 100;
    play_from(0);
    run();
    EXPECT_EQ(transport->count_in_remaining, 0u);
    // The buffer 0–511 is far before the punch-in, so the gate stays closed; the punch decides
    // when it opens.
    EXPECT_FALSE(mix->capture_gate);
}

TEST_F(OutputCallback, ThePunchGateOpensAndClosesAtBufferGranularity) {
    transport->recording = true;
    transport->punch_enabled = true;
    transport->punch_in = 48000;
    transport->punch_out = 96000;
    std::atomic<bool>& gate = mix->capture_gate;
    play_from(47000);
    run();
    EXPECT_FALSE(gate);
    // The gate opens for the whole buffer that contains the punch-in, not at frame 48000 itself.
    run();  // 47512..48023 reaches the punch-in
    EXPECT_TRUE(gate);
    EXPECT_TRUE(transport->recording);
    play_from(95744);
    // The buffer 95744–96255 contains the punch-out, so the gate closes and the recording flag is
    // cleared.
    run();
    EXPECT_FALSE(gate);
    EXPECT_FALSE(transport->recording);
}

// The latency calibration must hear its probe alone, at the timeline frames it was given,
// with the capture starting as any recording's does.
TEST_F(OutputCallback, AProbePlaysAloneAtItsTimelineFramesOverEverythingElse) {
    set_tracks({memory_track(1, std::vector<float>(8 * kFrames, 0.5f), 1)});
    mix->click.enabled = true;
    mix->click.bpm = 120;
    mix->master_volume = 0.1f;
    transport->loop_enabled = true;
    transport->loop_start = 0;
    // Without the probe, the loop end at 600 would wrap inside the buffer 512–1023.
    transport->loop_end = 600;
    transport->count_in_remaining = 96000;
    transport->capture_requested = true;
    RingConsumer live = feed_live(std::vector<float>(2 * kFrames, 0.25f));
    auto [voices_in, voices] = make_spsc_ring(4 * kFrames);
    voices_in->push(std::vector<float>(2 * kFrames, 0.125f));
    mix->talkback.publish(std::make_shared<TalkbackLink>(TalkbackLink{voices}));
    // The probe's three samples start at timeline frame 1020, which falls at index 1020 − 512 =
    // 508 of the first buffer.
    auto probe = std::make_shared<ProbePlayback>(ProbePlayback{{0.3f, -0.3f, 0.2f}, 1020});
    mix->probe.publish(probe);

    play_from(512);
    auto out = run();
    // The pending count-in is cleared, not postponed.
    EXPECT_EQ(transport->count_in_remaining, 0u) << "no count-in before the probe, nor one left for later";
    EXPECT_TRUE(mix->capture_gate);
    // The capture starts at the first playing buffer, as in
    // `ACaptureRequestOpensTheGateAtTheNextPlayingBuffer`.
    EXPECT_EQ(transport->capture_start, 512u);
    std::vector<float> expected(2 * kFrames, 0.0f);
    for (size_t c = 0; c < 2; ++c) {
        expected[2 * 508 + c] = 0.3f;  // timeline frame 1020
        expected[2 * 509 + c] = -0.3f;
        expected[2 * 510 + c] = 0.2f;
    }
    // The probe goes to both channels at full level; the rest of the buffer is exactly 0.
    EXPECT_EQ(out, expected) << "no track, click, live input, talkback or master volume; no loop wrap";
    EXPECT_EQ(transport->position, 1024u);
    EXPECT_EQ(live->read_available(), 0u) << "live input is consumed, not left to play late";
    EXPECT_EQ(voices->read_available(), 0u) << "and so are the voices";

    // Withdrawn, the mix comes back, and the callback lets go of the probe.
    mix->probe.publish(nullptr);
    mix->click.enabled = false;
    transport->loop_enabled = false;
    out = run();
    // 0.5 × 0.1 = 0.05: the track is heard again at the master volume.
    EXPECT_FLOAT_EQ(out[2 * 100], 0.05f) << "the track, at the master volume";
    mix->probe.reclaim();
    EXPECT_EQ(mix->probe.retired(), 0u);
    // Once the retired probe has been reclaimed, only this test still holds it.
    EXPECT_EQ(probe.use_count(), 1);
}

TEST_F(OutputCallback, StreamOnlyPlaysTheReceivedStreamAndMonitoredInputOnly) {
    auto [received, receive] = make_spsc_ring(4 * kFrames);
    // 960 frames are received; one 512-frame buffer takes 512 of them.
    received->push(std::vector<float>(2 * 960, 0.25f));
    mix->stream.publish(std::make_shared<StreamLink>(StreamLink{{}, std::move(receive)}));
    set_tracks({memory_track(1, std::vector<float>(10000, 0.5f), 1)});
    mix->click.enabled = true;
    auto live = feed_live(std::vector<float>(2 * kFrames, 0.125f));
    transport->stream_only = true;
    transport->monitoring = true;
    play_from(0);
    auto out = run();
    for (size_t k : {size_t{0}, size_t{1}, size_t{300}, kFrames - 1}) {
        // The received stream at 0.25 plus the monitored input at 0.125; neither the track nor the
        // click is heard.
        EXPECT_FLOAT_EQ(out[2 * k], 0.375f) << k;
        EXPECT_FLOAT_EQ(out[2 * k + 1], 0.375f) << k;
    }
    // Counted in samples: 512 stereo frames.
    EXPECT_EQ(mix->stream_mixed, 2 * kFrames);
    EXPECT_EQ(mix->stream_peak, 0.25f);
    // 448 frames, that is 896 samples, stay for the next buffer.
    EXPECT_EQ(received->read_available(), 2 * 960 - 2 * kFrames);  // one buffer's worth taken
    EXPECT_EQ(live->read_available(), 0u);
}

TEST_F(OutputCallback, TheSenderGetsTheMixBeforeMasterVolumeWithTheLiveInput) {
    // Room for three stereo buffers.
    auto [send, sent] = make_spsc_ring(3 * 2 * kFrames);
    mix->stream.publish(std::make_shared<StreamLink>(StreamLink{std::move(send), {}}));
    set_tracks({memory_track(1, std::vector<float>(10000, 0.5f), 1)});
    mix->master_volume = 0.5f;
    feed_live(std::vector<float>(2 * 100, 0.125f));  // fewer frames than the buffer
    play_from(0);
    auto out = run();
    EXPECT_FLOAT_EQ(out[0], 0.25f);  // input not monitored here; master halves the mix
    std::vector<float> block(2 * kFrames);
    ASSERT_EQ(sent->read_available(), 2 * kFrames);
    sent->pop(block);
    // Before the master volume, the track's 0.5 plus the live input's 0.125.
    EXPECT_FLOAT_EQ(block[0], 0.625f);
    EXPECT_FLOAT_EQ(block[2 * 99 + 1], 0.625f);
    // The live input ran out after 100 frames, so from there only the track is sent.
    EXPECT_FLOAT_EQ(block[2 * 100], 0.5f);
    // A sender that fell behind gets no part of a buffer, so what it has stays in step.
    run();
    run();
    // After two more buffers, the ring holds exactly two whole buffers.
    EXPECT_EQ(sent->read_available(), 2 * 2 * kFrames);
}



TEST_F(OutputCallback, StoppedOutputIsSilentAndMetersInputOnlyForMonitoredTracks) {
    // Track 2 has no samples; it only monitors input.
    set_tracks({memory_track(1, std::vector<float>(10000, 0.5f), 1), memory_track(2, {}, 1)});
    track(1).controls.input_monitor = true;
    // Stale peaks, which the stopped buffer resets to 0.
    track(0).controls.peak_l = 0.9f;
    track(0).controls.peak_r = 0.9f;
    auto live = feed_live({0.25f, -0.5f, 0.125f, 0.0f});
    auto quiet = run();
    // Stopped output is silent, and the live input is not heard while monitoring is off.
    EXPECT_EQ(quiet, std::vector<float>(2 * kFrames, 0.0f));
    EXPECT_EQ(meters(), (std::vector<TrackMeter>{{id(1), 0.0f, 0.0f}, {id(2), 0.0f, 0.0f}}));
    transport->monitoring = true;
    auto out = run();
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 0.125f);
    // The feed has only two frames; the rest of the buffer is silent.
    EXPECT_EQ(out[4], 0.0f);
    // Only the monitored track meters the input, as absolute peaks per side: 0.25 and |−0.5| =
    // 0.5.
    EXPECT_EQ(meters(), (std::vector<TrackMeter>{{id(1), 0.0f, 0.0f}, {id(2), 0.25f, 0.5f}}));
    EXPECT_EQ(live->read_available(), 0u);
}

TEST_F(OutputCallback, MasterVolumeScalesTheOutputAndMetersStayPreMaster) {
    set_tracks({memory_track(1, std::vector<float>(10000, -0.5f), 1)});
    mix->master_volume = 0.5f;
    play_from(0);
    auto out = run();
    // Sample 7 is frame 3's right channel: the mono −0.5 times the master 0.5.
    EXPECT_FLOAT_EQ(out[7], -0.25f);
    // Meters show the absolute peak before the master volume: 0.5, not 0.25.
    EXPECT_EQ(meters(), (std::vector<TrackMeter>{{id(1), 0.5f, 0.5f}}));
}

}  // namespace
}  // namespace vorlane
