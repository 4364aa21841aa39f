// The recording input callback's cost per 512-frame buffer at 48 kHz from an 18-channel
// interface, with N armed tracks recorded in one pass (alternately mono and stereo), as a
// share of the buffer's real-time period (counter "pct_of_period"). The rings are emptied
// untimed, as the drains do between callbacks.
//
//   build/bench/input_callback_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/engine/input_callbacks.hpp"

namespace vorlane {
namespace {

constexpr size_t kFrames = 512;
constexpr uint16_t kNative = 18;
constexpr double kPeriodSeconds = kFrames / 48000.0;

void record_input(benchmark::State& state) {
    auto mix = std::make_shared<MixShared>(48000);
    mix->capture_gate = true;
    std::vector<RecordTarget> targets;
    std::vector<RingConsumer> drains;
    for (int t = 0; t < state.range(0); ++t) {
        auto channel = static_cast<uint16_t>(t % kNative);
        InputAssignment assignment = t % 2 == 0 ? InputAssignment{InputMono{channel}}
                                                : InputAssignment{InputStereo{channel, static_cast<uint16_t>((channel + 1) % kNative)}};
        auto [producer, consumer] = make_spsc_ring(size_t{48000} * 2 * 4);
        targets.push_back(RecordTarget{assignment, std::make_shared<std::atomic<float>>(1.0f), std::move(producer)});
        drains.push_back(std::move(consumer));
    }
    auto [monitor, monitor_feed] = make_spsc_ring(kMonitorBufferCap);
    auto [peaks, peaks_feed] = make_spsc_ring(kRecPeaksCapacity);
    RecordInput input(std::move(targets), mix, std::move(monitor), std::move(peaks));

    std::vector<float> in(kFrames * kNative);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * std::sin(static_cast<float>(i) * 0.013f);
    constexpr int kBuffersPerDrain = 100;
    int until_drain = kBuffersPerDrain;
    for (auto _ : state) {
        input(in, kNative);
        if (--until_drain == 0) {
            state.PauseTiming();
            for (auto& drain : drains) drain->discard_all();
            monitor_feed->discard_all();
            peaks_feed->discard_all();
            until_drain = kBuffersPerDrain;
            state.ResumeTiming();
        }
    }
    state.counters["pct_of_period"] = benchmark::Counter(
        kPeriodSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(record_input)->ArgName("tracks")->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace vorlane

BENCHMARK_MAIN();
