// The drain thread on a disk that fills up while it writes: the capture ends at the first
// failed write, at once, and keeps everything written before it.
#include "audio/engine/recording_drain.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/codec/wav_writer.hpp"
#include "support/file_size_limit.hpp"
#include "support/files.hpp"
#include "support/stderr_capture.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

constexpr uint64_t kChunkBytes = 4096 * sizeof(float);  // what the drain writes at a time
constexpr uint64_t kFrameBytes = 2 * sizeof(float);

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(RecordingDrain, AFailedWriteEndsTheCaptureAtOnceAndKeepsWhatCameBefore) {
    struct Case {
        const char* name;
        uint64_t limit;        // bytes the disk takes
        uint64_t kept_frames;  // whole frames on the disk before the failure
        size_t chunks_taken;   // chunks moved out of the ring, the failed one included
    };
    const Case cases[] = {
        {"a write cut inside a frame keeps the frames before it", 3 * kChunkBytes + 1000 * kFrameBytes + 2, 7144, 4},
        {"a write refused whole after a full chunk", 2 * kChunkBytes, 4096, 3},
        {"the first write cut short", kChunkBytes - 1, 2047, 1},
    };
    // 10000 stereo frames, more than any of the limits above takes.
    const std::vector<float> input = test::numbered_frames(10000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir / "take.capture-48000Hz-2ch.f32";
        auto capture = CaptureFile::create(path, 2);
        ASSERT_TRUE(capture);
        auto [producer, consumer] = make_spsc_ring(input.size());
        test::StderrCapture log;
        test::FileSizeLimit full_disk(c.limit);

        auto drain = RecordingDrain::start(std::move(consumer), std::move(*capture));
        ASSERT_TRUE(drain);
        EXPECT_EQ(test::threads_named("rec-drain"), 1);
        EXPECT_FALSE((*drain)->failure());
        ASSERT_EQ(producer->push(input), input.size());

        // Seen while the drain runs on its own: nothing asks it to stop.
        ASSERT_TRUE(test::wait_until([&] { return (*drain)->failure().has_value(); }));
        EXPECT_EQ((*drain)->failure()->to_string(), "failed to write capture file: File too large");
        EXPECT_TRUE(test::wait_until([] { return test::threads_named("rec-drain") == 0; }))
            << "the thread ends at the failure";
        EXPECT_EQ(producer->read_available(), input.size() - c.chunks_taken * 4096) << "the rest stays unread";
        EXPECT_EQ(std::filesystem::file_size(path), c.limit) << "what was written stays as it was";
        EXPECT_EQ(occurrences(log.text(), "[recording] capture stopped: "), 1u);
        EXPECT_TRUE(log.contains(fmt::format(
            "[recording] capture stopped: failed to write capture file: File too large ({} frames kept in {})",
            c.kept_frames, path.string())));

        auto kept = (*drain)->finish();
        ASSERT_TRUE(kept) << kept.error().to_string();
        EXPECT_EQ(kept->frames(), c.kept_frames);
        EXPECT_EQ((*drain)->failure()->to_string(), "failed to write capture file: File too large")
            << "the failure outlives the thread";

        // With room again, the take is the one those frames alone make.
        full_disk.lift();
        ASSERT_TRUE(kept->write_take(dir / "take.wav", 48000, 0, 0));
        const WavWriter before_failure{{input.begin(), input.begin() + static_cast<ptrdiff_t>(c.kept_frames * 2)},
                                       dir / "expected.wav", 48000, 2};
        ASSERT_TRUE(before_failure.finish_trimmed(0));
        EXPECT_EQ(test::read_bytes(dir / "take.wav"), test::read_bytes(dir / "expected.wav"));
    }
}

}  // namespace
}  // namespace vorlane
