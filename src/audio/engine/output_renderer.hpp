// The output callback: advances the transport, plays the count-in, gates the capture at
// the punch points, mixes the tracks, click, live input and received stream, hands the
// mix to a stream sender, applies the master volume and leaves the meters; then adds the
// talkback room's voices.
//
// Real-time: it never allocates in steady state, never waits, never logs, never touches
// files. Everything it shares is an atomic, a published list or a lock-free ring, so no
// control action costs it a buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "audio/engine/mix_state.hpp"
#include "audio/engine/transport.hpp"

namespace vorlane {

class OutputRenderer {
public:
    OutputRenderer(std::shared_ptr<TransportState> transport, std::shared_ptr<MixShared> mix, uint16_t channels);

    // Fills every sample of `out` (interleaved with `channels` ≥ 2 per frame).
    void operator()(std::span<float> out) const;

private:
    void render_stopped(std::span<float> out, size_t frames) const;
    void render_count_in(std::span<float> out, size_t frames, uint64_t remaining) const;
    void render_playing(std::span<float> out, size_t frames) const;
    void render_probe(std::span<float> out, size_t frames, const ProbePlayback& probe) const;
    // Consumes the waiting voices; adds them to `out` when `audible`.
    void add_talkback(std::span<float> out, bool audible) const;

    std::shared_ptr<TransportState> transport_;
    std::shared_ptr<MixShared> mix_;
    uint16_t channels_;
};

}  // namespace vorlane
