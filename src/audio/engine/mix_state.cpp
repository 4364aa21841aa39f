/*
 * Implements a track's length and the hand-off of its last audible gains from the output callback
 * to the control side.
 */
#include "audio/engine/mix_state.hpp"

namespace vorlane {

uint64_t MixTrack::length() const {
    if (const auto* streamed = std::get_if<StreamedAudio>(&source)) return streamed->total_frames;
    const auto& memory = std::get<InMemoryAudio>(source);
    // A placeholder with no samples, or zero channels, has length 0; this also keeps the division
    // from dividing by zero.
    if (channels == 0 || !memory.samples) return 0;
    return memory.samples->size() / channels;
}

std::optional<Gains> MixTrack::last_gains() const {
    if (!heard_.load(std::memory_order_acquire)) return std::nullopt;
    return Gains{last_left_.load(std::memory_order_relaxed), last_right_.load(std::memory_order_relaxed)};
}

void MixTrack::set_last_gains(Gains gains) {
    last_left_.store(gains.left, std::memory_order_relaxed);
    last_right_.store(gains.right, std::memory_order_relaxed);
    // The release store comes after both gain stores and pairs with the acquire load in
    // last_gains, so a reader that sees `heard_` set also sees the gains.
    heard_.store(true, std::memory_order_release);
}

MixShared::MixShared(uint32_t sample_rate)
    : tracks(std::make_shared<TrackList>()), stream(nullptr), talkback(nullptr), talkback_tap(nullptr), click(sample_rate), monitor(nullptr), probe(nullptr) {}

}  // namespace vorlane
