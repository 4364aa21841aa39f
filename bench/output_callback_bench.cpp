// The output callback's cost per 512-frame buffer at 48 kHz with N streamed stereo tracks
// playing, as a share of the buffer's real-time period (counter "pct_of_period"), alone and
// while a control thread changes every track's volume, pan, mute and solo at 1 kHz.
//
//   build/bench/output_callback_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "audio/engine/output_renderer.hpp"

namespace vorlane {
namespace {

constexpr size_t kFrames = 512;
constexpr double kRate = 48000.0;
constexpr double kPeriodSeconds = kFrames / kRate;

struct Session {
    std::shared_ptr<TransportState> transport = std::make_shared<TransportState>();
    std::shared_ptr<MixShared> mix = std::make_shared<MixShared>(48000);
    std::vector<std::shared_ptr<MixTrack>> tracks;
    std::vector<RingProducer> producers;
    std::vector<float> material = std::vector<float>(2 * 96000);

    explicit Session(int count) {
        for (size_t i = 0; i < material.size(); ++i) material[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
        for (int t = 0; t < count; ++t) {
            auto [producer, consumer] = make_spsc_ring(2 * 96000);
            auto track = std::make_shared<MixTrack>(
                Uuid::new_v4(),
                StreamedAudio{std::move(consumer), std::make_shared<StreamFlags>(), 1ull << 40,
                              std::vector<float>(2 * kFrames), 0, 0, false},
                0, 2);
            track->controls.volume = 0.8f;
            track->controls.pan = static_cast<float>(t % 9 - 4) / 4.0f;
            tracks.push_back(track);
            producers.push_back(std::move(producer));
        }
        mix->tracks.publish(std::make_shared<TrackList>(TrackList{tracks}));
        mix->click.enabled = true;
        transport->playing = true;
        refill();
    }

    // What the disk thread does between callbacks.
    void refill() {
        for (auto& p : producers) {
            while (p->write_available() >= material.size()) p->push(material);
            p->push(std::span<const float>(material).first(p->write_available()));
        }
    }
};

// Every track's settings changed once a millisecond, as a busy mixing desk would.
void change_settings(std::stop_token stop, const std::vector<std::shared_ptr<MixTrack>>& tracks) {
    for (unsigned round = 0; !stop.stop_requested(); ++round) {
        for (size_t t = 0; t < tracks.size(); ++t) {
            TrackControls& c = tracks[t]->controls;
            c.volume = 0.5f + 0.1f * static_cast<float>((round + t) % 5);
            c.pan = static_cast<float>((round + t) % 9) / 4.0f - 1.0f;
            c.muted = (round + t) % 7 == 0;
            c.soloed = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void output_callback(benchmark::State& state) {
    Session session(static_cast<int>(state.range(0)));
    std::jthread control;
    if (state.range(1) != 0) {
        control = std::jthread([&](std::stop_token stop) { change_settings(stop, session.tracks); });
    }
    OutputRenderer render(session.transport, session.mix, 2);
    std::vector<float> out(2 * kFrames);
    // The rings hold 256 buffers; refill them, untimed, before they run dry.
    constexpr int kBuffersPerRefill = 200;
    int until_refill = kBuffersPerRefill;
    for (auto _ : state) {
        render(out);
        benchmark::DoNotOptimize(out.data());
        if (--until_refill == 0) {
            state.PauseTiming();
            session.refill();
            until_refill = kBuffersPerRefill;
            state.ResumeTiming();
        }
    }
    // elapsed ÷ (iterations × period) × 100.
    state.counters["pct_of_period"] = benchmark::Counter(
        kPeriodSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(output_callback)
    ->ArgNames({"tracks", "control"})
    ->ArgsProduct({{8, 64, 256}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace vorlane

BENCHMARK_MAIN();
