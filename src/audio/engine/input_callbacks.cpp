/*
 * Turns each block of interleaved native input into what the engine needs: the talkback tap's
 * channel, routed and gained monitor audio, and, while recording, each target's capture plus the
 * first target's peaks. Input is cut into chunks of at most kInputChunkFrames frames, so the
 * scratch buffers sized at construction always fit. MonitorInput routes one assignment.
 * RecordInput routes every target while the capture gate is open and sums them into the monitor
 * feed.
 */
#include "audio/engine/input_callbacks.hpp"

#include <algorithm>
#include <cmath>

namespace vorlane {
namespace {

// Routes `frames` frames of `in` (native channels interleaved) through `assignment` into
// `out`, with the gain applied. Returns the samples written: 0 for `None` and for an
// assignment naming a channel the device does not have.
size_t route(const InputAssignment& assignment, const float* in, uint16_t native, size_t frames, float gain,
             float* out) {
    if (const auto* mono = std::get_if<InputMono>(&assignment)) {
        // A channel index past the device's count yields nothing rather than reading beyond the
        // frame, e.g. channel 2 on a two-channel device.
        if (mono->channel >= native) return 0;
        for (size_t f = 0; f < frames; ++f) out[f] = in[f * native + mono->channel] * gain;
        return frames;
    }
    if (const auto* stereo = std::get_if<InputStereo>(&assignment)) {
        if (stereo->left >= native || stereo->right >= native) return 0;
        for (size_t f = 0; f < frames; ++f) {
            // Stereo output is interleaved: frame f goes to out[2f] and out[2f+1], so out needs
            // room for 2 * frames samples.
            out[2 * f] = in[f * native + stereo->left] * gain;
            out[2 * f + 1] = in[f * native + stereo->right] * gain;
        }
        return 2 * frames;
    }
    return 0;
}

// Hands routed live input (mono or stereo) to the output callback as stereo pairs, as many
// whole frames as the monitor ring has room for.
void push_monitor(const RingProducer& monitor, std::span<const float> samples, uint16_t channels) {
    RingVector room = monitor->write_vector();
    // Both sides are counted in frames: with 300 stereo frames free (600 samples) and 512 mono
    // samples in, 300 frames go and the rest are dropped.
    size_t frames = std::min(samples.size() / channels, room.size() / 2);
    for (size_t f = 0; f < frames; ++f) {
        float l = samples[f * channels];
        room[2 * f] = l;
        room[2 * f + 1] = channels == 2 ? samples[f * channels + 1] : l;
    }
    monitor->commit_write(2 * frames);
}

// Chunks of the native input, each at most `kInputChunkFrames` frames.
template <typename F>
void for_each_chunk(std::span<const float> in, uint16_t native, F&& f) {
    // A zero channel count gives no frames, so the division below never runs by zero.
    size_t frames = native == 0 ? 0 : in.size() / native;
    for (size_t first = 0; first < frames; first += kInputChunkFrames) {
        f(in.data() + first * native, std::min(kInputChunkFrames, frames - first));
    }
}

// Hands the talkback tap its channel of the native input, as much as its ring has room for.
void feed_talkback(MixShared& mix, std::span<const float> in, uint16_t native) {
    TalkbackTap* tap = mix.talkback_tap.take();
    if (tap == nullptr || tap->channel >= native) return;
    RingVector room = tap->ring->write_vector();
    // Only whole frames of the native input count: with 1024 frames in and 700 samples free, 700
    // frames go, one sample each.
    const size_t frames = std::min(in.size() / native, room.size());
    for (size_t f = 0; f < frames; ++f) room[f] = in[f * native + tap->channel];
    tap->ring->commit_write(frames);
}

}  // namespace

// 20 dB gives 10.0, 0 dB gives 1.0, and -6 dB gives about 0.5.
float trim_gain(float trim_db) { return std::pow(10.0f, trim_db / 20.0f); }

MonitorInput::MonitorInput(InputAssignment assignment, InputGain gain, std::shared_ptr<MixShared> mix,
                           RingProducer monitor)
    : assignment_(assignment),
      gain_(std::move(gain)),
      mix_(std::move(mix)),
      monitor_(std::move(monitor)),
      scratch_(kInputChunkFrames * 2) {}

void MonitorInput::operator()(std::span<const float> in, uint16_t channels) {
    feed_talkback(*mix_, in, channels);
    // The gain is read once per callback, so a trim change applies from the next device buffer.
    float gain = gain_->load(std::memory_order_relaxed);
    for_each_chunk(in, channels, [&](const float* chunk, size_t frames) {
        size_t n = route(assignment_, chunk, channels, frames, gain, scratch_.data());
        // n is zero for an unroutable assignment, and then nothing goes to the monitor.
        if (n != 0) push_monitor(monitor_, std::span(scratch_).first(n), routed_channels(assignment_));
    });
}

RecordInput::RecordInput(std::vector<RecordTarget> targets, std::shared_ptr<MixShared> mix, RingProducer monitor,
                         RingProducer rec_peaks)
    : targets_(std::move(targets)),
      mix_(std::move(mix)),
      monitor_(std::move(monitor)),
      rec_peaks_(std::move(rec_peaks)),
      scratch_(kInputChunkFrames * 2),
      monitor_mix_(kInputChunkFrames * 2),
      peaks_(kInputChunkFrames / kRecPeakFrames + 1) {}

void RecordInput::operator()(std::span<const float> in, uint16_t channels) {
    feed_talkback(*mix_, in, channels);
    // While the gate is closed the talkback tap is still fed, but nothing is captured, summed or
    // metered.
    if (!mix_->capture_gate.load(std::memory_order_acquire)) return;
    for_each_chunk(in, channels, [&](const float* chunk, size_t frames) {
        // The sum starts from silence for each chunk because every target adds into it.
        std::fill_n(monitor_mix_.begin(), 2 * frames, 0.0f);
        for (size_t t = 0; t < targets_.size(); ++t) {
            const RecordTarget& target = targets_[t];
            size_t n = route_target(target, chunk, channels, frames);
            if (n == 0) continue;
            std::span<const float> samples(scratch_.data(), n);
            // All or nothing: a partial piece would shift everything after it in time.
            if (target.ring->write_available() >= n) target.ring->push(samples);
            // Whether or not the ring took the piece, the target still adds to the monitor sum
            // and, if it is first, to the peaks.
            uint16_t rec_channels = recorded_channels(target.assignment);
            for (size_t f = 0; f < frames; ++f) {
                float l = samples[f * rec_channels];
                monitor_mix_[2 * f] += l;
                monitor_mix_[2 * f + 1] += rec_channels == 2 ? samples[f * rec_channels + 1] : l;
            }
            if (t == 0) push_peaks(samples, rec_channels);
        }
        push_monitor(monitor_, std::span<const float>(monitor_mix_.data(), 2 * frames), 2);
    });
}

size_t RecordInput::route_target(const RecordTarget& target, const float* chunk, uint16_t native, size_t frames) {
    if (std::holds_alternative<InputNone>(target.assignment)) {
        // Writes one zero sample per frame, so this target's take keeps pace with the others.
        std::fill_n(scratch_.begin(), frames, 0.0f);
        return frames;
    }
    return route(target.assignment, chunk, native, frames, target.gain->load(std::memory_order_relaxed),
                 scratch_.data());
}

void RecordInput::push_peaks(std::span<const float> samples, uint16_t rec_channels) {
    size_t frames = samples.size() / rec_channels;
    size_t count = 0;
    // Each peak covers up to kRecPeakFrames frames, the last one possibly fewer: 600 frames give
    // peaks over 256, 256 and 88 frames.
    for (size_t first = 0; first < frames; first += kRecPeakFrames) {
        size_t last = std::min(frames, first + kRecPeakFrames);
        float peak = 0.0f;
        // The largest magnitude across all channels of those frames wins.
        for (size_t i = first * rec_channels; i < last * rec_channels; ++i) peak = std::max(peak, std::fabs(samples[i]));
        peaks_[count++] = peak;
    }
    // A 4096-frame chunk gives at most 16 peaks, within the 17 slots of peaks_.
    rec_peaks_->push(std::span(peaks_).first(count));
}

}  // namespace vorlane
