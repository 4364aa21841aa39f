// Files at another rate than the engine's, loaded into an engine at 48 kHz and played through
// its output callback: they play at the engine's rate from a converted copy beside them.
#include "audio/engine/rate_match.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "audio/engine/audio_engine.hpp"
#include "support/click_alignment.hpp"
#include "support/files.hpp"
#include "support/manual_backend.hpp"
#include "support/stderr_capture.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

const Uuid kTrack = *Uuid::parse("6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
constexpr size_t kBuffer = 512;
// Every frame of the test files sits on this level, so a frame the disk thread did not deliver
// in time (exactly 0) is told apart from one that was heard.
constexpr float kBaseline = 0.25f;

// A stereo file at `rate` of `seconds`, with a click at each of `clicks` (frames at `rate`).
void write_click_file(const fs::path& path, uint32_t rate, size_t seconds, const std::vector<double>& clicks) {
    auto samples = test::click_signal(seconds * rate, 2, clicks, 0.5f);
    for (float& s : samples) s += kBaseline;
    test::write_wav(path, samples, 2, rate, test::kFloatWav);
}

ino_t inode(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class RateMatch : public testing::Test {
protected:
    RateMatch() {
        auto owned = std::make_unique<test::ManualBackend>();
        backend = owned.get();
        engine = std::make_unique<AudioEngine>(std::move(owned), EngineConfig{48000, kBuffer, 2});
        EXPECT_TRUE(engine->start_output_stream());
    }

    // The left channel of timeline frames [0, end), less the baseline; the loaded track must
    // last that long. Buffers are asked for faster than real time, so the disk thread falls
    // behind and misses frames; each pass therefore seeks to the first frame not yet heard,
    // lets the ring fill while stopped, and plays on from there, until every frame was heard.
    std::vector<float> hear(uint64_t end) {
        std::vector<float> heard(end, 0.0f);
        std::vector<bool> got(end, false);
        uint64_t from = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (from < end) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "frames from " << from << " on were never heard";
                break;
            }
            engine->stop();
            engine->set_position(from);
            for (int i = 0; i < 20; ++i) {  // stopped buffers take the seek; the ring fills meanwhile
                backend->render(kBuffer);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            engine->play();
            while (engine->is_playing() && engine->position() < end) {
                const uint64_t at = engine->position();
                const auto out = backend->render(kBuffer);
                for (size_t k = 0; k < kBuffer && at + k < end; ++k) {
                    if (out[2 * k] == 0.0f) continue;
                    heard[at + k] = out[2 * k] - kBaseline;
                    got[at + k] = true;
                }
            }
            if (engine->position() < end) {  // the transport stopped at the end of the last track
                ADD_FAILURE() << "the track ends at frame " << engine->position() << ", before " << end;
                break;
            }
            while (from < end && got[from]) ++from;
        }
        engine->stop();
        return heard;
    }

    // The clicks the engine plays from the file loaded on the track, `seconds` long at 48 kHz.
    std::vector<double> clicks_heard(size_t seconds) {
        const auto heard = hear(seconds * 48000);
        return test::locate_clicks(heard, 1, 0);
    }

    test::TempDir dir;
    test::ManualBackend* backend;
    std::unique_ptr<AudioEngine> engine;
};

// Clicks one second apart in a 44.1 kHz file are 44100 frames apart in it; played at 48 kHz
// they must be 48000 frames apart, each at its own time.
TEST_F(RateMatch, AFileAtAnotherRatePlaysAtTheEnginesSpeed) {
    const auto source = dir / "clicks.wav";
    write_click_file(source, 44100, 4, {4410, 48510, 92610, 136710});
    ASSERT_TRUE(engine->load_track_from_file(kTrack, source, 0));

    const auto clicks = clicks_heard(4);
    ASSERT_EQ(clicks.size(), 4u);
    for (size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_NEAR(clicks[i], 4800.0 + 48000.0 * static_cast<double>(i), 0.5) << "click " << i;
    }
    EXPECT_NEAR(clicks[3] - clicks[0], 3 * 48000.0, 0.5);
}

// The copy is made once: a second load plays the same copy, not a rewritten one, and each
// load says in one line what it plays. A file at the engine's rate needs no copy.
TEST_F(RateMatch, TheCopyIsReusedWhileTheSourceIsUnchanged) {
    const auto source = dir / "clicks.wav";
    write_click_file(source, 44100, 2, {4410, 48510});
    const auto copy = rate_matched_path(source, 48000);
    test::StderrCapture log;
    ASSERT_TRUE(engine->load_track_from_file(kTrack, source, 0));
    const ino_t made = inode(copy);
    ASSERT_NE(made, 0u) << copy << " was not made";
    ASSERT_TRUE(engine->load_track_from_file(kTrack, source, 0));
    EXPECT_EQ(inode(copy), made) << "the copy was written again";
    EXPECT_EQ(test::read_wav(copy).frames(), 96000u);

    const std::string prefix = "[engine] " + source.string() + " is at 44100 Hz: ";
    EXPECT_TRUE(log.contains(prefix + "converted to 48000 Hz as " + copy.string() + " (96000 frames)\n"))
        << log.text();
    EXPECT_TRUE(log.contains(prefix + "playing its copy converted to 48000 Hz, " + copy.string() + "\n"))
        << log.text();

    const auto at_rate = dir / "at48.wav";
    write_click_file(at_rate, 48000, 1, {4800});
    ASSERT_TRUE(engine->load_track_from_file(kTrack, at_rate, 0));
    EXPECT_FALSE(fs::exists(rate_matched_path(at_rate, 48000)));
    EXPECT_FALSE(log.contains(at_rate.string() + " is at")) << log.text();
}

// A source written since its conversion is converted again, and the new audio is played.
TEST_F(RateMatch, AChangedSourceIsConvertedAgain) {
    const auto source = dir / "clicks.wav";
    write_click_file(source, 44100, 2, {4410, 48510});
    ASSERT_TRUE(engine->load_track_from_file(kTrack, source, 0));
    const auto copy = rate_matched_path(source, 48000);
    const ino_t first = inode(copy);
    ASSERT_EQ(clicks_heard(2).size(), 2u);

    write_click_file(source, 44100, 3, {22050, 66150, 110250});
    ASSERT_TRUE(engine->load_track_from_file(kTrack, source, 0));
    EXPECT_NE(inode(copy), first);
    EXPECT_EQ(test::read_wav(copy).frames(), 144000u);
    const auto clicks = clicks_heard(3);
    ASSERT_EQ(clicks.size(), 3u);
    for (size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_NEAR(clicks[i], 24000.0 + 48000.0 * static_cast<double>(i), 0.5) << "click " << i;
    }
}

// A conversion that fails says why, leaves no copy (nor any part of one) and fails the load.
TEST_F(RateMatch, AFailedConversionLeavesNothingAndFailsTheLoad) {
    const auto source = dir / "clicks.wav";
    write_click_file(source, 44100, 1, {4410});
    const std::string from = "convert " + source.string() + " from 44100 Hz to ";
    const struct {
        const char* name;
        uint32_t rate;
        std::string error;
    } cases[] = {
        {"a rate the converter refuses", 100, from + "100 Hz: failed to create resampler"},
        // Renaming the finished copy over a folder fails only at the very end.
        {"a folder where the copy goes", 96000, from + "96000 Hz: failed to finalize WAV: Is a directory"},
    };
    fs::create_directory(rate_matched_path(source, 96000));
    for (const auto& c : cases) {
        auto matched = rate_matched_file(source, c.rate);
        ASSERT_FALSE(matched) << c.name;
        EXPECT_EQ(matched.error().to_string(), c.error) << c.name;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{".clicks.wav.96000Hz.wav", "clicks.wav"}));

    AudioEngine at96(std::make_unique<test::ManualBackend>(), EngineConfig{96000, kBuffer, 2});
    auto loaded = at96.load_track_from_file(kTrack, source, 0);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().to_string(), cases[1].error);
    EXPECT_EQ(at96.track_count(), 0u);
}

}  // namespace
}  // namespace vorlane
