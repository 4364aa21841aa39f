/*
 * Drives DiskStreamHandle, the thread that opens a WAV file for a stream slot and feeds its
 * samples as floats into a ring the mixer reads. A test sends OpenPlayback, waits for that slot's
 * reply, then reads the PlaybackOpened's ring and steers the thread through its flags. A seek is
 * answered with a flush, which the test acknowledges as the mixer would. A loop head is filled
 * from the loop settings in the shared TransportState. To show that nothing more arrives, several
 * tests open a probe stream on another slot and take the arrival of its data as a sign that the
 * thread has moved past earlier work.
 */
#include "audio/engine/disk_stream.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fstream>

#include "support/files.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

using test::wait_until;
using test::TempDir;

class DiskStream : public testing::Test {
protected:
    PlaybackOpened open(const std::filesystem::path& path, uint64_t frames, uint16_t channels, uint64_t start = 0,
                        uint32_t slot = 1) {
        // The third field is 0 here; the loop-head test sets it to 100 and expects head.frames to
        // equal it.
        EXPECT_TRUE(disk.send(OpenPlayback{path, frames, 0, start, slot, channels}));
        auto reply = disk.wait_open_reply(slot, std::chrono::seconds(5));
        EXPECT_TRUE(reply);
        // The streamed message is built only when the check fails, so std::get<DiskError> runs
        // only on a reply that is not PlaybackOpened.
        EXPECT_TRUE(std::holds_alternative<PlaybackOpened>(*reply)) << std::get<DiskError>(*reply).text;
        return std::get<PlaybackOpened>(std::move(*reply));
    }
    std::string open_error(const std::filesystem::path& path, uint16_t channels = 1) {
        EXPECT_TRUE(disk.send(OpenPlayback{path, 10, 0, 0, 9, channels}));
        auto reply = disk.wait_open_reply(9, std::chrono::seconds(5));
        EXPECT_TRUE(reply);
        auto* error = std::get_if<DiskError>(&*reply);
        // "(opened)" makes a stream that wrongly opened fail the caller's string comparison
        // visibly.
        return error ? error->text : "(opened)";
    }
    static std::vector<float> drain(PlaybackOpened& opened, size_t samples) {
        // samples counts interleaved samples, not frames. The wait covers the thread filling the
        // ring on its own schedule.
        EXPECT_TRUE(wait_until([&] { return opened.ring->read_available() >= samples; }));
        std::vector<float> out(samples);
        opened.ring->pop(out);
        return out;
    }

    TempDir dir;
    std::shared_ptr<TransportState> transport = std::make_shared<TransportState>();
    // Declared after transport so the handle receives an initialized pointer, and after dir so it
    // is destroyed before the temporary files it may still be reading.
    DiskStreamHandle disk{transport};
};

struct DepthCase {
    const char* name;
    int subformat;
    int stored;  // at 32-bit scale, as libsndfile takes it
    float played;
};

TEST_F(DiskStream, ConvertsEveryIntegerDepthToFloatsByItsFullScale) {
    // Each stored value is the integer left-aligned in 32 bits, so the expected float is value /
    // 2^31. For example, 2^30 gives 0.5, 2^29 gives 0.25 and −2^31 gives −1. 8388607 / 8388608
    // fits a float's 24-bit mantissa, so exact equality holds.
    const DepthCase cases[] = {
        {"16-bit half scale", SF_FORMAT_PCM_16, 16384 << 16, 0.5f},
        {"16-bit negative full scale", SF_FORMAT_PCM_16, -32768 * 65536, -1.0f},
        {"24-bit largest", SF_FORMAT_PCM_24, 8388607 << 8, 8388607.0f / 8388608.0f},
        {"24-bit one step", SF_FORMAT_PCM_24, 1 << 8, 1.0f / 8388608.0f},
        {"32-bit quarter", SF_FORMAT_PCM_32, 1 << 29, 0.25f},
        {"8-bit half", SF_FORMAT_PCM_U8, 64 << 24, 0.5f},
    };
    uint32_t slot = 1;
    for (const auto& c : cases) {
        auto path = dir / (std::string(c.name) + ".wav");
        // Two frames, the second silent. Each case takes a new slot, so it shares no reply or ring
        // with an earlier case.
        test::write_wav(path, std::vector<int>{c.stored, 0}, 1, 48000, SF_FORMAT_WAV | c.subformat);
        auto opened = open(path, 2, 1, 0, slot++);
        auto samples = drain(opened, 2);
        EXPECT_EQ(samples[0], c.played) << c.name;
    }
}

TEST_F(DiskStream, PassesFloatSamplesThroughAndStopsAtTheTrackEnd) {
    auto path = dir / "float.wav";
    // 1.5 and 2.0 lie outside ±1 and must arrive unchanged, so float files are not clipped.
    test::write_wav(path, std::vector<float>{1.5f, -0.25f, 0.125f, 2.0f, 9.0f, 9.0f}, 2, 48000, test::kFloatWav);
    // The engine says the track has 2 frames; the third is never delivered.
    auto opened = open(path, 2, 2);
    EXPECT_EQ(drain(opened, 4), (std::vector<float>{1.5f, -0.25f, 0.125f, 2.0f}));
    disk.send(ClosePlayback{99});  // a round trip through the thread's command queue
    auto probe = open(path, 1, 2, 0, 2);
    drain(probe, 2);
    // The test takes the arrival of slot 2's data to mean the thread is done with slot 1, so an
    // empty ring means the third frame was never pushed.
    EXPECT_EQ(opened.ring->read_available(), 0u);
}

TEST_F(DiskStream, SeeksToTimelineFramesRelativeToTheTrackStartAndFlushes) {
    auto path = dir / "numbered.wav";
    // numbered_frames stores each frame's number divided by 65536, hence the multiplications
    // below.
    test::write_wav(path, test::numbered_frames(1000), 2, 48000, test::kFloatWav);
    auto opened = open(path, 1000, 2, /*start=*/100);
    drain(opened, 2);
    struct SeekCase {
        uint64_t timeline;
        float first_frame;
    };
    // Timeline frame 100 is the track's frame 0. A seek to 600 reads file frame 500, a seek to 40
    // lands on frame 0, and a seek to 5000 lies past the track's end at 1100.
    for (auto c : {SeekCase{600, 500.0f}, SeekCase{40, 0.0f}, SeekCase{5000, -1.0f}}) {
        opened.flags->request_seek(c.timeline);
        // The thread answers a seek by clearing seek_requested and raising flush_requested.
        ASSERT_TRUE(wait_until([&] { return opened.flags->flush_requested.load(); }));
        EXPECT_FALSE(opened.flags->seek_requested.load());
        // What the mixer does on a flush: empty the ring, then let the thread refill.
        opened.ring->discard_all();
        // Clearing only after the discard keeps samples read from the new position from being
        // thrown away with the stale ones.
        opened.flags->flush_requested.store(false);
        if (c.first_frame < 0) {
            // Past the end: nothing more arrives.
            disk.send(ClosePlayback{99});
            auto probe = open(path, 1, 2, 0, 7);
            drain(probe, 2);
            EXPECT_EQ(opened.ring->read_available(), 0u);
            continue;
        }
        auto samples = drain(opened, 2);
        EXPECT_EQ(samples[0] * 65536.0f, c.first_frame) << "seek to " << c.timeline;
    }
}

TEST_F(DiskStream, AnUpdatedPathIsReadAtTheNextSeek) {
    auto first = dir / "first.wav";
    auto moved = dir / "moved.wav";
    test::write_wav(first, std::vector<float>{0.1f, 0.1f, 0.1f}, 1, 48000, test::kFloatWav);
    test::write_wav(moved, std::vector<float>{0.7f, 0.7f, 0.7f}, 1, 48000, test::kFloatWav);
    auto opened = open(first, 3, 1);
    EXPECT_EQ(drain(opened, 3)[0], 0.1f);
    // The new path takes effect at the next seek, which the request below forces.
    disk.send(UpdatePath{1, moved});
    opened.flags->request_seek(0);
    ASSERT_TRUE(wait_until([&] { return opened.flags->flush_requested.load(); }));
    opened.ring->discard_all();
    opened.flags->flush_requested.store(false);
    EXPECT_EQ(drain(opened, 3)[0], 0.7f);
}

TEST_F(DiskStream, ASecondOpenOfTheSameSlotReplacesTheFirst) {
    auto path = dir / "a.wav";
    test::write_wav(path, std::vector<float>(100, 0.5f), 1, 48000, test::kFloatWav);
    auto first = open(path, 100, 1);
    auto second = open(path, 100, 1);
    drain(second, 100);
    // The first stream's ring is no longer fed once replaced.
    first.ring->discard_all();
    disk.send(ClosePlayback{99});
    auto probe = open(path, 1, 1, 0, 3);
    drain(probe, 1);
    EXPECT_EQ(first.ring->read_available(), 0u);
}

TEST_F(DiskStream, KeepsEachLoopHeadAtTheLoopStartWithoutDisturbingTheRing) {
    auto path = dir / "numbered.wav";
    test::write_wav(path, test::numbered_frames(4000), 2, 48000, test::kFloatWav);
    // Track at timeline frame 1000, 4000 stereo frames, a 100-frame loop head, slot 1.
    EXPECT_TRUE(disk.send(OpenPlayback{path, 4000, 100, /*start=*/1000, 1, 2}));
    auto reply = disk.wait_open_reply(1, std::chrono::seconds(5));
    ASSERT_TRUE(reply && std::holds_alternative<PlaybackOpened>(*reply));
    auto opened = std::get<PlaybackOpened>(std::move(*reply));
    // A reference into the flags the thread shares, so the waits below see its updates.
    LoopHead& head = opened.flags->head;
    auto head_ready_at = [&](uint64_t file_frame) {
        return wait_until([&] { return head.state == LoopHead::Ready && head.file_frame == file_frame; });
    };

    transport->loop_start = 1500;  // the track's frame 500
    transport->loop_end = 9000;
    transport->loop_enabled = true;
    ASSERT_TRUE(head_ready_at(500));
    EXPECT_EQ(head.frames, 100u);
    EXPECT_EQ(head.samples[0] * 65536.0f, 500.0f);
    // The head holds frames 500 to 599 interleaved, so sample 2 × 99 is frame 599.
    EXPECT_EQ(head.samples[2 * 99] * 65536.0f, 599.0f);
    EXPECT_EQ(drain(opened, 2 * 4000)[2 * 3999] * 65536.0f, 3999.0f) << "the ring reads on in order";

    // A loop starting before the track: the head is the track's start. One the mixer holds
    // waits until it is given back.
    ASSERT_TRUE(head.hold());
    transport->loop_start = 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(head.state, LoopHead::Held);
    EXPECT_EQ(head.file_frame, 500u);
    head.release();
    // Loop start 200 is before the track's start at 1000, so the head restarts at file frame 0.
    ASSERT_TRUE(head_ready_at(0));
    EXPECT_EQ(head.samples[2 * 10] * 65536.0f, 10.0f);

    // A loop the track is silent after (it ends before the loop starts) keeps the last head.
    transport->loop_start = 5000;
    // The track ends at 1000 + 4000 = 5000, exactly where this loop starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(head.file_frame, 0u);
}

TEST_F(DiskStream, BadFilesAreAnsweredWithTheCause) {
    auto text = dir / "notes.wav";
    std::ofstream(text) << "this is not audio";
    auto flac = dir / "real.flac";
    {
        SF_INFO info{};
        info.channels = 1;
        info.samplerate = 48000;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        // Written with libsndfile directly: a real audio file that is not WAV, which the stream
        // must still refuse.
        SNDFILE* f = sf_open(flac.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        short s[4] = {1, 2, 3, 4};
        sf_write_short(f, s, 4);
        sf_close(f);
    }
    auto stereo = dir / "stereo.wav";
    test::write_wav(stereo, std::vector<float>{0, 0}, 2, 48000, test::kFloatWav);

    EXPECT_EQ(open_error(dir / "missing.wav"),
              "failed to open playback stream for slot 9: open file: No such file or directory");
    // rfind(prefix, 0) == 0 is a starts-with test, so the header reader's wording after the prefix
    // is left open.
    EXPECT_EQ(open_error(text).rfind("failed to open playback stream for slot 9: read WAV header: ", 0), 0u);
    EXPECT_EQ(open_error(flac).rfind("failed to open playback stream for slot 9: read WAV header: ", 0), 0u);
    EXPECT_EQ(open_error(stereo, 1),
              "failed to open playback stream for slot 9: read WAV header: 2 channels, expected 1");
}

TEST_F(DiskStream, ALateAnswerIsNeverTakenByTheNextOpen) {
    auto a = dir / "a.wav";
    auto b = dir / "b.wav";
    test::write_wav(a, std::vector<float>{0.25f}, 1, 48000, test::kFloatWav);
    test::write_wav(b, std::vector<float>{0.75f}, 1, 48000, test::kFloatWav);
    // Slot 1's open is sent but its answer never awaited, as after a timed-out load.
    disk.send(OpenPlayback{a, 1, 0, 0, 1, 1});
    // wait_open_reply picks out slot 2's reply, so slot 1's answer, whenever it comes, cannot be
    // taken in its place.
    auto opened = open(b, 1, 1, 0, 2);
    EXPECT_EQ(opened.stream_slot, 2u);
    EXPECT_EQ(drain(opened, 1)[0], 0.75f);
}

TEST_F(DiskStream, CommandsFailOnceTheThreadHasShutDown) {
    disk.shutdown();
    // After shutdown, both sending a command and awaiting a reply report a closed channel.
    EXPECT_EQ(disk.send(ClosePlayback{1}).error(), "sending on a closed channel");
    EXPECT_EQ(disk.wait_open_reply(1, std::chrono::seconds(1)).error(), "channel is empty and sending half is closed");
}

}  // namespace
}  // namespace vorlane
