// How smoothly the session screen draws while a full project plays: sixteen tracks, each an
// imported 40 s tone, played for 30 s in the real window on a JACK dummy server. Reports the
// intervals between animation frames (median, p95, p99, longest) and how many frames the
// window drew. Run build/bench/session_frames_bench (needs the end-to-end harness).
#include "e2e/screen_test.hpp"
#include "server/tests/server_fixtures.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace vorlane::e2e {
namespace {

constexpr int kTracks = 16;
constexpr auto kPlaying = std::chrono::seconds(30);

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

class SessionFrames : public ScreenTest {};

TEST_F(SessionFrames, SixteenTracksPlayingForThirtySeconds) {
    test::Person ada = test::sign_up(api(), "ada@example.test", "Ada Quill");
    const std::string project = test::create_project(api(), ada, "Full Band");
    ASSERT_FALSE(project.empty());

    test::TempDir files;
    const auto tone = files.path() / "Tone.wav";
    std::vector<float> samples(48000 * 40);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.05f * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(i) / 48000.0));
    }
    test::write_wav(tone, samples, 1, 48000, test::kPcm16Wav);

    sign_in("ada@example.test");
    open(fmt::format("{}/projects/{}/session", kAppOrigin, project), "return document.readyState === 'complete'");
    const std::string import_ready =
        "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Import Audio' && !b.disabled)";
    harness().answer_dialogs(tone.string());
    for (int i = 0; i < kTracks; ++i) {
        ASSERT_TRUE(harness().wait_for(import_ready, 60s));
        press("Import Audio");
        ASSERT_TRUE(harness().wait_for(
            fmt::format("return document.querySelectorAll('[role=group][aria-label^=\"Track \"]').length === {}", i + 1), 60s))
            << harness().log();
    }
    // Every take uploaded, so the encoders are quiet while the window plays.
    auto tracks = api().get(fmt::format("/projects/{}/tracks", project), ada.token).json();
    ASSERT_EQ(tracks.size(), size_t{kTracks});
    for (const auto& track : tracks) {
        ASSERT_TRUE(test::wait_until([&] {
            return api().get(test::takes_path(project, track.value("id", "")), ada.token).json().size() == 1;
        }, 120s));
    }

    // The same screen standing still is the reference: what this display draws at best.
    auto measure = [&](const char* what, std::chrono::seconds length) {
        js("window.benchFrames = []; window.benchStop = false; let last = performance.now();"
           "const tick = (t) => { window.benchFrames.push(t - last); last = t;"
           "  if (!window.benchStop) requestAnimationFrame(tick); };"
           "requestAnimationFrame(tick);");
        std::this_thread::sleep_for(length);
        std::vector<double> intervals;
        for (const auto& f : js("window.benchStop = true; return window.benchFrames.slice(1)")) intervals.push_back(f.get<double>());
        EXPECT_FALSE(intervals.empty());
        if (intervals.empty()) return 0.0;
        const double p95 = percentile(intervals, 0.95);
        fmt::print("{:<34} {:>5} frames in {:>2} s; interval median {:5.1f} ms, p95 {:5.1f} ms, p99 {:5.1f} ms, longest {:6.1f} ms\n",
                   what, intervals.size(), length.count(), percentile(intervals, 0.5), p95, percentile(intervals, 0.99),
                   *std::max_element(intervals.begin(), intervals.end()));
        return p95;
    };
    const double still = measure("session screen standing still", 10s);
    press("Play");
    const double playing = measure(fmt::format("{} tracks playing", kTracks).c_str(), kPlaying);
    press("Pause");
    step("played");
    fmt::print("p95 interval playing / standing still: {:.2f}\n", playing / still);
}

}  // namespace
}  // namespace vorlane::e2e
