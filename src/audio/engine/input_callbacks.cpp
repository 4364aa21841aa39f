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
        if (mono->channel >= native) return 0;
        for (size_t f = 0; f < frames; ++f) out[f] = in[f * native + mono->channel] * gain;
        return frames;
    }
    if (const auto* stereo = std::get_if<InputStereo>(&assignment)) {
        if (stereo->left >= native || stereo->right >= native) return 0;
        for (size_t f = 0; f < frames; ++f) {
            out[2 * f] = in[f * native + stereo->left] * gain;
            out[2 * f + 1] = in[f * native + stereo->right] * gain;
        }
        return 2 * frames;
    }
    return 0;
}

// Appends live input to the monitor buffer, keeping only the newest samples within its cap
// (older ones go first, so the buffer never grows beyond what was reserved).
void append_monitor(MixState& mix, std::span<const float> samples) {
    auto& buffer = mix.monitor_buffer;
    if (samples.size() >= kMonitorBufferCap) {
        buffer.assign(samples.end() - static_cast<std::ptrdiff_t>(kMonitorBufferCap), samples.end());
        return;
    }
    size_t total = buffer.size() + samples.size();
    if (total > kMonitorBufferCap) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total - kMonitorBufferCap));
    }
    buffer.insert(buffer.end(), samples.begin(), samples.end());
}

// Chunks of the native input, each at most `kInputChunkFrames` frames.
template <typename F>
void for_each_chunk(std::span<const float> in, uint16_t native, F&& f) {
    size_t frames = native == 0 ? 0 : in.size() / native;
    for (size_t first = 0; first < frames; first += kInputChunkFrames) {
        f(in.data() + first * native, std::min(kInputChunkFrames, frames - first));
    }
}

}  // namespace

float trim_gain(float trim_db) { return std::pow(10.0f, trim_db / 20.0f); }

MonitorInput::MonitorInput(InputAssignment assignment, InputGain gain, std::shared_ptr<Guarded<MixState>> mix)
    : assignment_(assignment), gain_(std::move(gain)), mix_(std::move(mix)), scratch_(kInputChunkFrames * 2) {}

void MonitorInput::operator()(std::span<const float> in, uint16_t channels) {
    float gain = gain_->load(std::memory_order_relaxed);
    for_each_chunk(in, channels, [&](const float* chunk, size_t frames) {
        size_t n = route(assignment_, chunk, channels, frames, gain, scratch_.data());
        if (n == 0) return;
        auto mix = mix_->try_lock();
        if (!mix) return;  // busy: this piece of input is not heard
        append_monitor(**mix, std::span(scratch_).first(n));
    });
}

RecordInput::RecordInput(InputAssignment assignment, InputGain gain, std::shared_ptr<Guarded<MixState>> mix,
                         std::shared_ptr<std::atomic<bool>> capture_gate, RingProducer ring,
                         std::shared_ptr<Guarded<std::vector<float>>> rec_peaks)
    : assignment_(assignment),
      rec_channels_(std::holds_alternative<InputStereo>(assignment) ? 2 : 1),
      gain_(std::move(gain)),
      mix_(std::move(mix)),
      capture_gate_(std::move(capture_gate)),
      ring_(std::move(ring)),
      rec_peaks_(std::move(rec_peaks)),
      scratch_(kInputChunkFrames * 2),
      peaks_(kInputChunkFrames / kRecPeakFrames + 1) {}

void RecordInput::operator()(std::span<const float> in, uint16_t channels) {
    if (!capture_gate_->load(std::memory_order_acquire)) return;
    float gain = gain_->load(std::memory_order_relaxed);
    for_each_chunk(in, channels, [&](const float* chunk, size_t frames) {
        if (std::holds_alternative<InputNone>(assignment_)) {
            // A track without input records silence, so the take still spans the recording.
            std::fill_n(scratch_.begin(), frames, 0.0f);
            capture(std::span(scratch_).first(frames));
            return;
        }
        size_t n = route(assignment_, chunk, channels, frames, gain, scratch_.data());
        if (n != 0) capture(std::span(scratch_).first(n));
    });
}

void RecordInput::capture(std::span<const float> samples) {
    // All or nothing: a partial piece would shift everything after it in time.
    if (ring_->write_available() >= samples.size()) ring_->push(samples);

    if (auto mix = mix_->try_lock()) append_monitor(**mix, samples);

    size_t frames = samples.size() / rec_channels_;
    size_t count = 0;
    for (size_t first = 0; first < frames; first += kRecPeakFrames) {
        size_t last = std::min(frames, first + kRecPeakFrames);
        float peak = 0.0f;
        for (size_t i = first * rec_channels_; i < last * rec_channels_; ++i) peak = std::max(peak, std::fabs(samples[i]));
        peaks_[count++] = peak;
    }
    if (count == 0) return;
    if (auto list = rec_peaks_->lock()) {
        auto& peaks = **list;
        size_t room = peaks.capacity() - peaks.size();
        peaks.insert(peaks.end(), peaks_.begin(), peaks_.begin() + static_cast<std::ptrdiff_t>(std::min(room, count)));
    }
}

}  // namespace vorlane
