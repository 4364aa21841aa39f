// The mixdown commands through the registry, with a hand-driven backend in place of a device.
#include <gtest/gtest.h>

#include <future>

#include "app/core/command_registry.hpp"
#include "support/files.hpp"
#include "support/manual_backend.hpp"
#include "support/recording_sink.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

using test::wait_until;

// Both track ids are in UUID form. The recording tests show that arm_track refuses a plain name
// such as "drums" as an invalid track id.
constexpr const char* kDrums = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kBass = "11111111-2222-4333-8444-555555555555";

class MixdownCommands : public testing::Test {
protected:
    MixdownCommands() {
        // The engine gets its backend from this factory, so init_audio_engine runs on a
        // ManualBackend with no device behind it.
        state.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
    }
    CommandResult call(std::string_view name, Json args = Json::object()) { return registry.call(name, args); }
    // An ASSERT inside a void helper returns only from the helper, so a failed setup step marks
    // the test failed but the caller goes on.
    void ok(std::string_view name, Json args = Json::object()) {
        auto result = call(name, args);
        ASSERT_TRUE(result) << name << ": " << result.error();
    }
    // A stereo drum track from frame 0 and a mono bass track from frame 6000.
    void load_project() {
        // The drums are 9000 stereo frames at frame 0 and the bass is 8000 mono frames from frame
        // 6000. The two overlap on 6000..9000, and the project ends at 6000 + 8000 = 14000.
        ok("init_audio_engine", {{"sampleRate", 48000}, {"bufferSize", 512}});
        test::write_wav(dir / "drums.wav", std::vector<float>(2 * 9000, 0.25f), 2, 48000);
        test::write_wav(dir / "bass.wav", std::vector<float>(8000, -0.5f), 1, 48000);
        ok("load_audio_file", {{"trackId", kDrums}, {"filePath", (dir / "drums.wav").string()}});
        ok("load_audio_file", {{"trackId", kBass}, {"filePath", (dir / "bass.wav").string()}, {"startFrame", 6000}});
    }
    Json render_args(const std::string& name, const char* format, bool loop_only = false) {
        return {{"path", (dir / name).string()}, {"format", format}, {"loopOnly", loop_only}};
    }
    // Keeps the order in which the sink recorded the events, so back() is the latest progress
    // report.
    std::vector<Json> progress() {
        std::vector<Json> payloads;
        for (const auto& e : events.events()) {
            if (e.name == "mixdown-progress") payloads.push_back(e.payload);
        }
        return payloads;
    }

    test::TempDir dir;
    test::RecordingSink events;
    HeadlessDesktop desktop;
    AudioState state;
    // It is declared after the state, sink and desktop it is built from, because members are built
    // in declaration order.
    CommandRegistry registry{state, events, desktop};
};

TEST_F(MixdownCommands, RendersTheMixAndAnswersWhatItWrote) {
    load_project();
    // At half volume the bass's -0.5 mixes in as -0.25.
    ok("set_track_volume", {{"trackId", kBass}, {"volume", 0.5}});
    for (const char* format : {"wav", "flac"}) {
        std::string name = std::string("mix.") + format;
        auto answer = call("render_mixdown", render_args(name, format));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, (Json{{"path", (dir / name).string()}, {"frames", 14000}, {"sample_rate", 48000},
                                 {"format", format}}));
        // The last progress report shows the render complete: frames_done equals frames_total.
        EXPECT_EQ(progress().back(), (Json{{"frames_done", 14000}, {"frames_total", 14000}}));
    }
    auto wav = test::read_wav(dir / "mix.wav");
    ASSERT_EQ(wav.frames(), 14000u);
    // Drums alone, then drums and the bass at half volume, then the bass alone.
    EXPECT_NEAR(wav.samples[2 * 100], 0.25f, 1e-6);
    // At frame 7000 the right channel holds 0.25 from the drums plus -0.25 from the mono bass, so
    // the sum is 0.
    EXPECT_NEAR(wav.samples[2 * 7000 + 1], 0.0f, 1e-6);
    EXPECT_NEAR(wav.samples[2 * 13000], -0.25f, 1e-6);

    // The loop is disabled, but loopOnly still renders its span: 7000 - 5000 = 2000 frames.
    ok("set_loop_region", {{"enabled", false}, {"startFrame", 5000}, {"endFrame", 7000}});
    auto looped = call("render_mixdown", render_args("loop.wav", "wav", true));
    ASSERT_TRUE(looped) << looped.error();
    EXPECT_EQ((*looped)["frames"], 2000);
    EXPECT_EQ(test::read_wav(dir / "loop.wav").frames(), 2000u);
}

TEST_F(MixdownCommands, RefusalsSayWhy) {
    auto no_engine = call("render_mixdown", render_args("mix.wav", "wav"));
    ASSERT_FALSE(no_engine);
    EXPECT_EQ(no_engine.error(), "Audio engine not initialized");

    ok("init_audio_engine", {{"sampleRate", 48000}, {"bufferSize", 512}});
    auto empty = call("render_mixdown", render_args("mix.wav", "wav"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "nothing to render: the project has no audio");

    load_project();
    struct Case {
        Json args;
        std::string error;
    };
    // The cases are an unknown format, loopOnly with no loop region set, and a folder that does
    // not exist. The last one answers with the path and the system's message.
    for (const auto& c : {Case{render_args("mix.ogg", "ogg"), "unknown mixdown format: ogg"},
                          Case{render_args("mix.wav", "wav", true), "no loop region to render"},
                          Case{render_args("missing/mix.wav", "wav"),
                               "write " + (dir / "missing" / "mix.wav").string() + ": No such file or directory"}}) {
        auto result = call("render_mixdown", c.args);
        ASSERT_FALSE(result) << c.args.dump();
        EXPECT_EQ(result.error(), c.error);
    }
    // None of the refusals reported progress or left a mix.wav behind.
    EXPECT_TRUE(progress().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "mix.wav"));
    // Nothing running: cancelling is harmless.
    EXPECT_EQ(call("cancel_mixdown"), Json(nullptr));
}

// A render of ten minutes (the loop region runs far past the material) is still going when
// the second one and the cancel arrive.
TEST_F(MixdownCommands, OneRenderAtATimeAndCancelStopsItWithoutAFile) {
    load_project();
    // 48000 × 600 = 28,800,000 frames, far past the 14000 frames of material. The render is long
    // enough to still be running when the second call and the cancel come.
    ok("set_loop_region", {{"enabled", false}, {"startFrame", 0}, {"endFrame", 48000 * 600}});
    std::promise<CommandResult> first;
    // invoke hands the result to the callback. The promise carries it back to the test thread.
    registry.invoke("render_mixdown", render_args("long.wav", "wav", true),
                    [&](CommandResult result) { first.set_value(std::move(result)); });
    // The first progress event shows the render has begun, so the second call finds the slot
    // taken.
    ASSERT_TRUE(wait_until([&] { return !progress().empty(); }));

    auto second = call("render_mixdown", render_args("other.wav", "wav"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a mixdown is already running");
    EXPECT_EQ(call("cancel_mixdown"), Json(nullptr));
    auto cancelled = first.get_future().get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "mixdown cancelled");
    // A cancelled render leaves no output file, only the two sources.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bass.wav", "drums.wav"}));
    // frames_done stays below the total, which proves the render stopped early.
    EXPECT_LT(progress().back()["frames_done"].get<uint64_t>(), uint64_t{48000} * 600);

    // The slot is free again.
    auto after = call("render_mixdown", render_args("mix.wav", "wav"));
    ASSERT_TRUE(after) << after.error();
}

}  // namespace
}  // namespace vorlane
