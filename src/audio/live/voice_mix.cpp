/*
 * Keeps one receiver per speaker name in a vector guarded by one mutex. `push` creates an entry on
 * a speaker's first frame and passes frames to that speaker's receiver. `mix` pulls a block from
 * each receiver into a shared scratch buffer, sums the blocks and updates each entry's quiet
 * count, which `voices` reads to report who is speaking.
 */
#include "audio/live/voice_mix.hpp"

#include <algorithm>
#include <cmath>

namespace vorlane {

bool VoiceMix::push(std::string_view speaker, uint32_t sequence, std::span<const uint8_t> opus, TimePoint arrival) {
    std::lock_guard lock(mutex_);
    auto entry = std::ranges::find(entries_, speaker, &Entry::speaker);
    if (entry == entries_.end()) {
        if (entries_.size() == kMaxVoices) return false;
        auto receiver = LiveReceiver::create();
        if (!receiver) return false;
        entries_.push_back({std::string(speaker), std::move(*receiver)});
        // Looked up again because push_back may have reallocated the vector, which leaves the
        // iterator from find invalid.
        entry = entries_.end() - 1;
    }
    return entry->receiver->push(sequence, opus, arrival).has_value();
}

void VoiceMix::remove(std::string_view speaker) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.speaker == speaker; });
}

void VoiceMix::mix(float* out, size_t frames) {
    const size_t samples = frames * kChannels;
    std::fill_n(out, samples, 0.0f);
    const float volume = volume_.load(std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    scratch_.resize(samples);
    for (Entry& entry : entries_) {
        entry.receiver->pull(scratch_.data(), frames);
        // Measured on the decoded samples before the volume is applied, so the speaking state does
        // not depend on the receive volume.
        float peak = 0.0f;
        for (size_t i = 0; i < samples; ++i) {
            peak = std::max(peak, std::fabs(scratch_[i]));
            out[i] += scratch_[i] * volume;
        }
        // With 480-frame blocks, a voice that falls quiet still counts as speaking through 29
        // quiet blocks and stops on the 30th, when quiet_frames reaches 14400.
        entry.quiet_frames = peak > kSpeakingLevel ? 0 : entry.quiet_frames + frames;
    }
    for (size_t i = 0; i < samples; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

std::vector<VoiceMix::Voice> VoiceMix::voices() const {
    std::lock_guard lock(mutex_);
    std::vector<Voice> out;
    for (const Entry& entry : entries_) {
        out.push_back({entry.speaker, entry.quiet_frames < kSpeakingHoldFrames,
                       entry.receiver->counters().concealed_frames});
    }
    return out;
}

}  // namespace vorlane
