// The offline mixdown against the output callback: the same tracks, settings and frames
// must give the same samples, bit for bit.
#include "audio/engine/mixdown.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "audio/codec/pcm.hpp"
#include "audio/engine/audio_engine.hpp"
#include "audio/engine/output_renderer.hpp"
#include "support/files.hpp"
#include "support/manual_backend.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

constexpr uint32_t kRate = 48000;

// One test track: start is its first timeline frame, and format is a libsndfile format code for
// its file.
struct TrackSpec {
    const char* name;
    uint16_t channels;
    uint64_t frames;
    uint64_t start;
    int format;
    float volume = 1.0f;
    float pan = 0.0f;
    bool muted = false;
    bool soloed = false;
};

// Loud enough that the sum clips in places; each file's samples differ.
std::vector<float> noise(size_t count, uint32_t seed) {
    std::vector<float> samples(count);
    // The seed is multiplied and offset so that neighbouring seeds start far apart.
    uint32_t x = seed * 2654435761u + 1;
    for (float& s : samples) {
        x = x * 1664525u + 1013904223u;
        // A linear congruential step. Its top 24 bits over 2^24 give [0, 1), so samples span
        // [−0.9, 0.9), and overlapping tracks with gains up to 1.5 can pass full scale.
        s = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 1.8f;
    }
    return samples;
}

Uuid track_id(size_t n) {
    std::array<uint8_t, 16> bytes{};
    // Only the last byte is set, to n + 1, so each n gets a distinct id.
    bytes[15] = static_cast<uint8_t>(n + 1);
    return Uuid(bytes);
}

// Compares bit patterns, so −0.0 and 0.0 count as different; the render must match exactly, not
// just numerically.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first frame (interleaved stereo) where two renders differ, or none.
std::optional<size_t> first_difference(std::span<const float> a, std::span<const float> b) {
    // Unequal lengths report the shorter length in frames, so a render of the wrong length fails
    // even when the part they share matches.
    if (a.size() != b.size()) return std::min(a.size(), b.size()) / 2;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same_bits(a[i], b[i])) return i / 2;
    }
    return std::nullopt;
}

class Mixdown : public testing::Test {
protected:
    // Mono and stereo, float and integer files, overlapping and apart, one of them muted.
    std::vector<TrackSpec> specs{
        {"a.wav", 2, 10000, 0, test::kFloatWav, 0.8f, -0.3f},
        {"b.wav", 1, 7000, 3000, test::kPcm24Wav, 1.5f, 0.6f},
        {"c.wav", 2, 5000, 9000, test::kPcm16Wav, 1.0f, 0.0f, true},
        {"d.wav", 1, 4000, 12000, test::kFloatWav, 0.5f, -1.0f},
    };
    // The end of d, the last track to finish, at 12000 + 4000. c ends at 14000 and a at 10000.
    static constexpr uint64_t kEnd = 16000;
    float master = 0.7f;

    std::filesystem::path write_tracks() {
        for (size_t i = 0; i < specs.size(); ++i) {
            const auto& s = specs[i];
            // Each file gets frames × channels samples seeded by its index, so no two files hold
            // the same audio.
            test::write_wav(dir / s.name, noise(s.frames * s.channels, static_cast<uint32_t>(i)), s.channels, kRate,
                            s.format);
        }
        return dir.path();
    }

    // The tracks loaded into a real engine with the settings of `specs`, a placeholder among them.
    std::unique_ptr<AudioEngine> loaded_engine() {
        write_tracks();
        auto engine = std::make_unique<AudioEngine>(std::make_unique<test::ManualBackend>(), EngineConfig{kRate, 512, 2});
        for (size_t i = 0; i < specs.size(); ++i) {
            const auto& s = specs[i];
            EXPECT_TRUE(engine->load_track_from_file(track_id(i), dir / s.name, s.start));
            engine->set_volume(track_id(i), s.volume);
            engine->set_pan(track_id(i), s.pan);
            engine->set_mute(track_id(i), s.muted);
            engine->set_solo(track_id(i), s.soloed);
            // mixdown_source must leave this track out: the snapshot test expects exactly
            // specs.size() tracks.
            if (i == 1) engine->set_input_trim(track_id(99), 3.0f);  // a track without audio yet
        }
        engine->set_master_volume(master);
        return engine;
    }

    // What the output callback plays from frame 0 over `frames` frames, in device buffers of
    // 512 frames, for the tracks of `specs` as the engine holds them: streamed, each ring
    // filled with its whole file up front, as a disk thread far ahead would have it.
    std::vector<float> played(uint64_t frames) {
        // The callback side is built apart from the engine, from the same files and settings, so
        // the mixdown is compared against a second path to the same result.
        auto transport = std::make_shared<TransportState>();
        auto mix = std::make_shared<MixShared>(kRate);
        mix->master_volume = master;
        TrackList list;
        for (size_t i = 0; i < specs.size(); ++i) {
            const auto& s = specs[i];
            auto file = test::read_wav(dir / s.name);
            // A ring sized to the whole file and filled before rendering, so the callback never
            // finds it short.
            auto [producer, consumer] = make_spsc_ring(file.samples.size());
            producer->push(file.samples);
            auto track = std::make_shared<MixTrack>(
                track_id(i),
                StreamedAudio{std::move(consumer), std::make_shared<StreamFlags>(), s.frames,
                              std::vector<float>(512 * size_t{s.channels}), 0, 0, false},
                s.start, s.channels);
            track->controls.volume = s.volume;
            track->controls.pan = s.pan;
            track->controls.muted = s.muted;
            track->controls.soloed = s.soloed;
            list.tracks.push_back(track);
        }
        mix->tracks.publish(std::make_shared<TrackList>(std::move(list)));
        transport->playing = true;
        OutputRenderer render(transport, mix, 2);
        // Rounded up to whole 512-frame buffers. kEnd = 16000 needs 32 buffers, or 16384 frames,
        // before the resize trims the tail.
        std::vector<float> out((frames + 511) / 512 * 512 * 2);
        // 1024 samples make one 512-frame stereo device buffer.
        for (size_t offset = 0; offset < out.size(); offset += 1024) render(std::span(out).subspan(offset, 1024));
        out.resize(frames * 2);
        return out;
    }

    // Renders through the steps a caller takes: mixdown_range picks the frames,
    // MixdownRenderer::open prepares them, and next_block is called until it yields an empty
    // block.
    std::vector<float> rendered(const MixdownSource& source, bool loop_only, size_t block) {
        auto range = mixdown_range(source, loop_only);
        EXPECT_TRUE(range) << range.error();
        auto renderer = MixdownRenderer::open(source, *range, block);
        EXPECT_TRUE(renderer) << renderer.error();
        std::vector<float> out;
        while (true) {
            auto next = renderer->next_block();
            EXPECT_TRUE(next) << next.error();
            // An error also ends the loop; the EXPECT above has already recorded it.
            if (!next || next->empty()) break;
            out.insert(out.end(), next->begin(), next->end());
        }
        // frames_done must reach the range's length, which shows no block was lost or repeated.
        EXPECT_EQ(renderer->frames_done(), range->frames);
        return out;
    }

    test::TempDir dir;
};

TEST_F(Mixdown, TheSnapshotHoldsTheTracksWithAudioInMixerOrderWithTheirSettings) {
    auto engine = loaded_engine();
    // The loop region is kept in the snapshot even with looping off.
    engine->set_loop(false, 2000, 11000);
    MixdownSource source = engine->mixdown_source();
    ASSERT_EQ(source.tracks.size(), specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        const auto& t = source.tracks[i];
        const auto& s = specs[i];
        EXPECT_EQ(t.path, dir / s.name);
        EXPECT_EQ(t.start_frame, s.start);
        EXPECT_EQ(t.frames, s.frames);
        EXPECT_EQ(t.channels, s.channels);
        EXPECT_EQ(t.volume, s.volume);
        EXPECT_EQ(t.pan, s.pan);
        EXPECT_EQ(t.muted, s.muted);
        EXPECT_EQ(t.soloed, s.soloed);
    }
    EXPECT_EQ(source.master_volume, master);
    EXPECT_EQ(source.sample_rate, kRate);
    ASSERT_TRUE(source.loop);
    EXPECT_EQ(source.loop->start, 2000u);
    EXPECT_EQ(source.loop->end, 11000u);

    // A moved take is read from where it went.
    std::filesystem::rename(dir / "b.wav", dir / "moved.wav");
    engine->update_track_path(track_id(1), dir / "moved.wav");
    EXPECT_EQ(engine->mixdown_source().tracks[1].path, dir / "moved.wav");
    // An empty region, 0 to 0, leaves the snapshot without a loop.
    engine->set_loop(false, 0, 0);
    EXPECT_FALSE(engine->mixdown_source().loop);
}

// Solo decides among all tracks, a muted one included; each case is checked over several
// block sizes, down to blocks that split every track's edges differently.
TEST_F(Mixdown, TheRenderIsWhatTheOutputCallbackPlaysWhateverTheBlockSize) {
    struct Case {
        const char* label;
        std::vector<bool> soloed;
        std::vector<bool> muted;
        float master;
    };
    for (const auto& c : {Case{"no solo", {false, false, false, false}, {false, false, true, false}, 0.7f},
                          Case{"solo b and d", {false, true, false, true}, {false, false, true, false}, 1.0f},
                          Case{"a muted solo silences the rest", {false, false, true, false}, {false, false, true, false},
                               0.25f}}) {
        for (size_t i = 0; i < specs.size(); ++i) {
            specs[i].soloed = c.soloed[i];
            specs[i].muted = c.muted[i];
        }
        master = c.master;
        // A fresh engine and expected render for each case, since the specs and master volume
        // change between cases.
        auto engine = loaded_engine();
        MixdownSource source = engine->mixdown_source();
        auto expected = played(kEnd);
        // 777 divides neither the 512-frame device buffer nor any track's start or end frame.
        for (size_t block : {kMixdownBlockFrames, size_t{777}, size_t{64}}) {
            auto out = rendered(source, false, block);
            EXPECT_EQ(first_difference(out, expected), std::nullopt) << c.label << ", blocks of " << block;
        }
        bool any_sound = std::any_of(expected.begin(), expected.end(), [](float s) { return s != 0.0f; });
        // Only when the soloed track c is also muted is nothing audible: solo silences the
        // unsoloed tracks, and mute silences c.
        EXPECT_EQ(any_sound, std::string(c.label) != "a muted solo silences the rest") << c.label;
    }
}

TEST_F(Mixdown, LoopOnlyRendersExactlyTheLoopRegionWhetherOrNotLoopingIsOn) {
    auto engine = loaded_engine();
    // Played once, 1000 frames past the last track's end, so the loop's tail is compared with the
    // silence the callback produced.
    auto expected = played(kEnd + 1000);
    for (bool enabled : {false, true}) {
        // Starting inside tracks a, b and the muted c, and running past the end of everything.
        engine->set_loop(enabled, 3500, kEnd + 1000);
        auto out = rendered(engine->mixdown_source(), true, 1000);
        // The region from frame 3500 to the end of expected: (17000 − 3500) × 2 samples, the
        // loop's exact length.
        std::span<const float> region = std::span(expected).subspan(3500 * 2);
        EXPECT_EQ(first_difference(out, region), std::nullopt) << "looping " << enabled;
    }
}

TEST_F(Mixdown, WhatThereIsToRenderOrWhyNot) {
    auto engine = loaded_engine();
    MixdownSource source = engine->mixdown_source();
    auto whole = mixdown_range(source, false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->start, 0u);
    EXPECT_EQ(whole->frames, kEnd);  // the muted track's end counts, as playback's does
    auto loop = mixdown_range(source, true);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), "no loop region to render");

    // A fresh engine with nothing loaded gives a snapshot with no tracks.
    MixdownSource empty = AudioEngine(std::make_unique<test::ManualBackend>(), EngineConfig{kRate, 512, 2}).mixdown_source();
    for (bool loop_only : {false, true}) {
        auto range = mixdown_range(empty, loop_only);
        ASSERT_FALSE(range);
        EXPECT_EQ(range.error(), "nothing to render: the project has no audio");
    }
}

TEST_F(Mixdown, TheFilesHoldTheRenderAs24BitPcm) {
    auto engine = loaded_engine();
    MixdownSource source = engine->mixdown_source();
    auto expected = rendered(source, false, kMixdownBlockFrames);
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](float s) { return std::fabs(s) > 1.0f; }))
        << "the material should clip somewhere";
    std::vector<int> pcm(expected.size());
    // The integers read back are expected at 32-bit scale, so each 24-bit value is shifted up 8
    // bits, that is, × 256.
    std::transform(expected.begin(), expected.end(), pcm.begin(), [](float s) { return to_pcm24(s) * 256; });

    std::vector<std::pair<uint64_t, uint64_t>> progress;
    MixdownOptions options{.progress = [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); }};
    auto written = write_mixdown(source, dir / "mix.wav", MixdownFormat::Wav, options);
    ASSERT_TRUE(written) << written.error();
    // write_mixdown returns the number of frames written.
    EXPECT_EQ(*written, kEnd);
    auto wav = test::read_wav(dir / "mix.wav");
    EXPECT_EQ(wav.format, test::kPcm24Wav);
    EXPECT_EQ(wav.rate, kRate);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.integers, pcm);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(kEnd, kEnd));
    // Progress may repeat a value but never goes back.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);

    ASSERT_TRUE(write_mixdown(source, dir / "mix.flac", MixdownFormat::Flac, {}));
    // The flac tool decodes (-d) silently (-s), overwriting (-f) back.wav, so the FLAC output is
    // checked through a separate decoder.
    auto decoded = test::run({"flac", "-d", "-f", "-s", (dir / "mix.flac").string(), "-o", (dir / "back.wav").string()});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    auto flac = test::read_wav(dir / "back.wav");
    EXPECT_EQ(flac.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);  // the decoder writes an extensible header
    EXPECT_EQ(flac.rate, kRate);
    EXPECT_EQ(flac.integers, pcm);
}

// Whatever stops a render, the destination keeps what it held and no temporary file stays.
TEST_F(Mixdown, ACancelledOrFailedRenderLeavesTheDestinationAsItWas) {
    auto engine = loaded_engine();
    MixdownSource source = engine->mixdown_source();
    auto out_dir = dir / "out";
    // A directory of its own, so the listing catches any temporary file a stopped render leaves
    // beside the destination.
    std::filesystem::create_directory(out_dir);
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out_dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    MixdownSource missing = source;
    // Track c is muted, yet its missing file must still fail the render, so muted tracks' files
    // are opened too.
    missing.tracks[2].path = dir / "gone.wav";

    for (auto format : {MixdownFormat::Wav, MixdownFormat::Flac}) {
        const auto destination = out_dir / (format == MixdownFormat::Wav ? "mix.wav" : "mix.flac");
        for (bool existing : {false, true}) {
            // With existing set, every stopped render must leave this text untouched.
            if (existing) test::write_text(destination, "an earlier mix");
            const std::vector<std::string> before = listing();

            std::stop_source stop;
            stop.request_stop();
            // The token is stopped before the call, so the render must refuse at once.
            auto cancelled = write_mixdown(source, destination, format, {.cancel = stop.get_token()});
            ASSERT_FALSE(cancelled);
            EXPECT_EQ(cancelled.error(), "mixdown cancelled");

            // Cancelled mid-render, from the first progress report.
            std::stop_source midway;
            uint64_t reported = 0;
            MixdownOptions options{.cancel = midway.get_token(), .progress = [&](uint64_t done, uint64_t) {
                                       reported = done;
                                       midway.request_stop();
                                   }, .block_frames = 1000};
            auto stopped = write_mixdown(source, destination, format, options);
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error(), "mixdown cancelled");
            EXPECT_LT(reported, kEnd);

            auto failed = write_mixdown(missing, destination, format, {});
            ASSERT_FALSE(failed);
            // The error names the file that failed to open, followed by the system's reason.
            EXPECT_TRUE(failed.error().starts_with("open " + (dir / "gone.wav").string() + ": ")) << failed.error();

            EXPECT_EQ(listing(), before);
            if (existing) {
                EXPECT_EQ(test::read_text(destination), "an earlier mix");
            }
        }
    }

    // The parent directory does not exist, so creating the output fails.
    auto unwritable = write_mixdown(source, dir / "nowhere" / "mix.wav", MixdownFormat::Wav, {});
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error(), fmt::format("write {}: No such file or directory", (dir / "nowhere" / "mix.wav").string()));
}

}  // namespace
}  // namespace vorlane
