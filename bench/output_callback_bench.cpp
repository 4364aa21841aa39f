// The output callback's cost per 512-frame buffer at 48 kHz with N streamed stereo tracks
// playing, as a share of the buffer's real-time period (counter "pct_of_period").
//
//   build/bench/output_callback_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/engine/output_renderer.hpp"

namespace vorlane {
namespace {

constexpr size_t kFrames = 512;
constexpr double kRate = 48000.0;
constexpr double kPeriodSeconds = kFrames / kRate;

struct Session {
    std::shared_ptr<TransportState> transport = std::make_shared<TransportState>();
    std::shared_ptr<Guarded<MixState>> mix = std::make_shared<Guarded<MixState>>(MixState(48000));
    std::shared_ptr<Guarded<MeteringData>> metering = std::make_shared<Guarded<MeteringData>>();
    std::vector<RingProducer> producers;
    std::vector<float> material = std::vector<float>(2 * 96000);

    explicit Session(int tracks) {
        for (size_t i = 0; i < material.size(); ++i) material[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
        auto m = mix->lock();
        (*m)->buffer_meters.reserve(static_cast<size_t>(tracks));
        (*metering->lock())->track_meters.reserve(static_cast<size_t>(tracks));
        for (int t = 0; t < tracks; ++t) {
            auto [producer, consumer] = make_spsc_ring(2 * 96000);
            MixTrack track;
            track.track_id = Uuid::new_v4();
            track.source = StreamedAudio{std::move(consumer), std::make_shared<StreamFlags>(), 1ull << 40,
                                         std::vector<float>(2 * kFrames), 0};
            track.channels = 2;
            track.volume = 0.8f;
            track.pan = static_cast<float>(t % 9 - 4) / 4.0f;
            (*m)->tracks.push_back(std::move(track));
            producers.push_back(std::move(producer));
        }
        m->operator->()->click.enabled = true;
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

void output_callback(benchmark::State& state) {
    Session session(static_cast<int>(state.range(0)));
    OutputRenderer render(session.transport, session.mix, session.metering, 2);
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

BENCHMARK(output_callback)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace vorlane

BENCHMARK_MAIN();
