// The latency calibration's analysis: finding the probe in a recording as long as a
// calibration makes (about 2.2 s at 48 kHz, 1.6 s at 96 kHz where the probe is shorter in
// time). It must stay well under a second, so the musician never waits on it.
//
//   build/bench/latency_probe_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/engine/latency_probe.hpp"

namespace vorlane {
namespace {

void FindRoundTrip(benchmark::State& state) {
    const auto frames = static_cast<size_t>(state.range(0));
    const std::vector<float> probe = make_probe();
    std::vector<float> recorded(frames, 0.0f);
    for (size_t i = 0; i < probe.size(); ++i) recorded[20000 + i] = 0.5f * probe[i];
    for (auto _ : state) {
        auto found = find_round_trip(probe, recorded);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(FindRoundTrip)->Arg(106000)->Arg(156000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlane

BENCHMARK_MAIN();
