#include "audio/engine/output_renderer.hpp"

#include <algorithm>
#include <cmath>

#include "audio/engine/mix_kernel.hpp"

namespace vorlane {
namespace {

// The live-input frames waiting in the monitor buffer, up to one output buffer.
size_t monitor_frames(const MixState& mix, size_t frames) {
    if (mix.monitor_channels == 0) return 0;
    return std::min(frames, mix.monitor_buffer.size() / mix.monitor_channels);
}

// Frame k of the monitor buffer as a stereo pair (a mono input feeds both sides).
std::pair<float, float> monitor_frame(const MixState& mix, size_t k) {
    const float* frame = mix.monitor_buffer.data() + k * mix.monitor_channels;
    return {frame[0], mix.monitor_channels == 2 ? frame[1] : frame[0]};
}

Gains input_peak(const MixState& mix, size_t count) {
    Gains peak{0.0f, 0.0f};
    for (size_t k = 0; k < count; ++k) {
        auto [l, r] = monitor_frame(mix, k);
        peak.left = std::max(peak.left, std::fabs(l));
        peak.right = std::max(peak.right, std::fabs(r));
    }
    return peak;
}

void consume_monitor(MixState& mix, size_t count) {
    auto used = static_cast<std::ptrdiff_t>(count * mix.monitor_channels);
    mix.monitor_buffer.erase(mix.monitor_buffer.begin(), mix.monitor_buffer.begin() + used);
}

// Takes the ring a finished seek emptied: whatever it held is stale, and the disk thread
// refills it from `refill_frame` once the flag is cleared.
void apply_flush(StreamedAudio& s) {
    s.ring->discard_all();
    s.next_frame = s.flags->refill_frame.load(std::memory_order_relaxed);  // published by the flag
    s.flags->flush_requested.store(false, std::memory_order_release);
}

// Pops this buffer's samples of a streamed track into its scratch, keeping the track on
// the timeline: a ring that lags the playhead skips what is overdue, and one that cannot
// catch up (far behind, or ahead after the playhead jumped back) is sought to the playhead.
// Silence while a seek is pending, for the one buffer in which the ring is flushed, and
// for whatever the ring does not yet hold.
void fetch_streamed(StreamedAudio& s, uint16_t channels, uint64_t start_frame, uint64_t pos, size_t frames) {
    s.scratch_len = 0;
    if (s.flags->flush_requested.load(std::memory_order_acquire)) {
        apply_flush(s);
        return;
    }
    if (s.flags->seek_requested.load(std::memory_order_acquire)) return;
    // The track's frame due at the first frame of its own that this buffer plays.
    uint64_t lead = pos >= start_frame ? 0 : std::min<uint64_t>(frames, start_frame - pos);
    uint64_t due = std::min(pos >= start_frame ? pos - start_frame : 0, s.total_frames);
    if (s.next_frame > due) {
        s.flags->request_seek(pos);
        return;
    }
    if (uint64_t behind = due - s.next_frame; behind > 0) {
        if (behind * channels > s.ring->capacity()) {
            s.flags->request_seek(pos);
            return;
        }
        s.next_frame += s.ring->skip(static_cast<size_t>(behind) * channels) / channels;
        if (s.next_frame < due) return;  // the rest is still on its way
    }
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(s.total_frames - due, frames - lead)) * channels;
    if (s.scratch.size() < wanted) s.scratch.resize(wanted);  // only if the device outgrows its buffer size
    size_t got = s.ring->pop(std::span<float>(s.scratch.data(), wanted));
    s.next_frame += got / channels;
    std::fill(s.scratch.begin() + static_cast<std::ptrdiff_t>(got), s.scratch.begin() + static_cast<std::ptrdiff_t>(wanted),
              0.0f);  // an underrun plays silence; the frames it missed are skipped next time
    s.scratch_len = wanted;
}

// Adds an audible track into `out` and returns its peaks.
Gains mix_track(const MixTrack& track, float* out, uint16_t out_channels, uint64_t pos, size_t frames,
                const GainRamp& ramp) {
    Gains peak{0.0f, 0.0f};
    uint64_t start = track.start_frame;
    uint64_t end = start + track.length();
    if (end <= pos || start >= pos + frames || track.channels == 0) return peak;
    size_t first = start > pos ? static_cast<size_t>(start - pos) : 0;
    size_t last = static_cast<size_t>(std::min<uint64_t>(frames, end - pos));
    const float* src = nullptr;
    size_t count = last - first;
    if (const auto* memory = std::get_if<InMemoryAudio>(&track.source)) {
        src = memory->samples->data() + (pos + first - start) * track.channels;
    } else {
        const auto& streamed = std::get<StreamedAudio>(track.source);
        count = std::min(count, streamed.scratch_len / track.channels);
        src = streamed.scratch.data();
    }
    mix_with_ramp(src, track.channels, out, out_channels, first, count, ramp, peak.left, peak.right);
    return peak;
}

}  // namespace

uint64_t MixTrack::length() const {
    if (const auto* streamed = std::get_if<StreamedAudio>(&source)) return streamed->total_frames;
    const auto& memory = std::get<InMemoryAudio>(source);
    if (channels == 0 || !memory.samples) return 0;
    return memory.samples->size() / channels;
}

OutputRenderer::OutputRenderer(std::shared_ptr<TransportState> transport, std::shared_ptr<Guarded<MixState>> mix,
                               std::shared_ptr<Guarded<MeteringData>> metering, uint16_t channels)
    : transport_(std::move(transport)),
      mix_(std::move(mix)),
      metering_(std::move(metering)),
      capture_gate_((*mix_->lock())->capture_gate),
      channels_(channels) {}

void OutputRenderer::operator()(std::span<float> out) const {
    size_t frames = channels_ == 0 ? 0 : out.size() / channels_;
    if (!transport_->playing.load(std::memory_order_acquire)) {
        render_stopped(out, frames);
        return;
    }
    uint64_t count_in = transport_->count_in_remaining.load(std::memory_order_acquire);
    if (count_in > 0) {
        render_count_in(out, frames, count_in);
        return;
    }
    render_playing(out, frames);
}

void OutputRenderer::render_stopped(std::span<float> out, size_t frames) const {
    std::fill(out.begin(), out.end(), 0.0f);
    auto mix = mix_->try_lock();
    if (mix) {
        // Seeks made while stopped are taken now, so playback starts with the rings full.
        for (auto& track : (*mix)->tracks) {
            auto* streamed = std::get_if<StreamedAudio>(&track.source);
            if (streamed && streamed->flags->flush_requested.load(std::memory_order_acquire)) apply_flush(*streamed);
        }
    }
    if (!transport_->monitoring.load(std::memory_order_acquire)) {
        mix.reset();
        if (auto metering = metering_->try_lock()) {
            for (auto& meter : (*metering)->track_meters) meter.peak_l = meter.peak_r = 0.0f;
        }
        return;
    }
    if (!mix) return;
    MixState& m = **mix;
    size_t f = monitor_frames(m, frames);
    Gains peak{0.0f, 0.0f};
    for (size_t k = 0; k < f; ++k) {
        auto [l, r] = monitor_frame(m, k);
        out[k * channels_] += l;
        out[k * channels_ + 1] += r;
        peak.left = std::max(peak.left, std::fabs(l));
        peak.right = std::max(peak.right, std::fabs(r));
    }
    consume_monitor(m, f);
    if (auto metering = metering_->try_lock()) {
        auto& meters = (*metering)->track_meters;
        meters.clear();
        for (const auto& track : m.tracks) {
            meters.push_back(track.input_monitor ? TrackMeter{track.track_id, peak.left, peak.right}
                                                 : TrackMeter{track.track_id, 0.0f, 0.0f});
        }
    }
}

void OutputRenderer::render_count_in(std::span<float> out, size_t frames, uint64_t remaining) const {
    std::fill(out.begin(), out.end(), 0.0f);
    auto mix = mix_->try_lock();
    if (!mix) return;  // the count-in waits a buffer
    const MixState& m = **mix;
    uint64_t total = m.click.count_in_length();
    uint64_t elapsed = total > remaining ? total - remaining : 0;
    uint64_t n = std::min<uint64_t>(remaining, frames);
    if (m.click.bpm != 0) {
        // The count-in's own grid starts at its first frame, so it opens on an accent.
        for (size_t k = 0; k < n; ++k) {
            float s = m.click.sample_at(elapsed + k);
            for (size_t c = 0; c < channels_; ++c) out[k * channels_ + c] += s;
        }
    }
    transport_->count_in_remaining.store(remaining - n, std::memory_order_release);
    bool punch_valid = transport_->punch_enabled.load(std::memory_order_acquire) &&
                       transport_->punch_in.load(std::memory_order_acquire) <
                           transport_->punch_out.load(std::memory_order_acquire);
    if (frames >= remaining && !punch_valid) {
        capture_gate_->store(true, std::memory_order_release);
    }
}

void OutputRenderer::render_playing(std::span<float> out, size_t frames) const {
    TransportState& t = *transport_;
    // Each field is read once, at the start; only `position` is written back at the end.
    uint64_t pos = t.position.load(std::memory_order_acquire);
    bool loop_enabled = t.loop_enabled.load(std::memory_order_acquire);
    uint64_t loop_start = t.loop_start.load(std::memory_order_acquire);
    uint64_t loop_end = t.loop_end.load(std::memory_order_acquire);
    bool punch_enabled = t.punch_enabled.load(std::memory_order_acquire);
    uint64_t punch_in = t.punch_in.load(std::memory_order_acquire);
    uint64_t punch_out = t.punch_out.load(std::memory_order_acquire);
    bool recording = t.recording.load(std::memory_order_acquire);
    bool stream_only = t.stream_only.load(std::memory_order_acquire);
    bool monitoring = t.monitoring.load(std::memory_order_acquire);
    uint64_t next = pos + frames;
    bool loop_valid = loop_enabled && loop_start < loop_end;
    bool wraps = loop_valid && next >= loop_end;

    // The gate changes need only atomics, so a busy mixer never moves them off their buffer.
    if (t.capture_requested.load(std::memory_order_acquire)) {
        t.capture_start.store(pos, std::memory_order_relaxed);
        // Claimed, not just read: a request the stop has withdrawn meanwhile stays unserved.
        if (t.capture_requested.exchange(false, std::memory_order_acq_rel)) {
            capture_gate_->store(true, std::memory_order_release);
        }
    }
    if (punch_enabled && recording && punch_in < punch_out) {
        bool gate_open = capture_gate_->load(std::memory_order_acquire);
        if (next >= punch_in && pos < punch_in && !gate_open) {
            capture_gate_->store(true, std::memory_order_release);
        } else if (next >= punch_out && gate_open) {
            capture_gate_->store(false, std::memory_order_release);
            t.recording.store(false, std::memory_order_release);
            recording = false;
        }
    }

    auto mix = mix_->try_lock();
    if (!mix) {
        // A silent buffer, but the playhead moves on as the device clock does; streamed
        // tracks catch up with it at the next buffer that gets the mixer.
        std::fill(out.begin(), out.end(), 0.0f);
        t.position.store(wraps ? loop_start : next, std::memory_order_release);
        return;
    }
    MixState& m = **mix;

    bool any_solo = std::any_of(m.tracks.begin(), m.tracks.end(), [](const MixTrack& x) { return x.soloed; });
    std::fill(out.begin(), out.end(), 0.0f);
    float inv_frames = frames == 0 ? 0.0f : 1.0f / static_cast<float>(frames);
    m.buffer_meters.clear();
    for (auto& track : m.tracks) {
        bool audible = !(stream_only || track.muted || track.recording) && (!any_solo || track.soloed);
        // Streamed tracks keep consuming their ring while silent, so they stay in time.
        if (auto* streamed = std::get_if<StreamedAudio>(&track.source)) {
            fetch_streamed(*streamed, track.channels, track.start_frame, pos, frames);
        }
        TrackMeter meter{track.track_id, 0.0f, 0.0f};
        if (audible) {
            Gains target{track.volume * (1.0f - std::max(track.pan, 0.0f)),
                         track.volume * (1.0f + std::min(track.pan, 0.0f))};
            Gains start = track.last_gains.value_or(target);
            GainRamp ramp{start.left, target.left - start.left, start.right, target.right - start.right, inv_frames};
            Gains peak = mix_track(track, out.data(), channels_, pos, frames, ramp);
            meter.peak_l = peak.left;
            meter.peak_r = peak.right;
            track.last_gains = target;
        }
        m.buffer_meters.push_back(meter);
    }

    size_t live = monitor_frames(m, frames);
    if (monitoring) {
        Gains peak = input_peak(m, live);
        for (size_t i = 0; i < m.tracks.size(); ++i) {
            if (!m.tracks[i].input_monitor) continue;
            m.buffer_meters[i].peak_l = std::max(m.buffer_meters[i].peak_l, peak.left);
            m.buffer_meters[i].peak_r = std::max(m.buffer_meters[i].peak_r, peak.right);
        }
    }

    if (!stream_only) m.click.fill_buffer(out, pos, channels_);

    if (m.stream_recv) {
        while (m.stream_pending.size() < out.size()) {
            auto jitter = m.stream_recv->lock();
            if (!jitter) break;
            auto block = (*jitter)->pop();
            if (!block) break;
            m.stream_pending.insert(m.stream_pending.end(), block->begin(), block->end());
        }
        size_t n = std::min(out.size(), m.stream_pending.size());
        for (size_t i = 0; i < n; ++i) {
            float s = m.stream_pending[i];
            out[i] += s;
            m.stream_peak = std::max(m.stream_peak, std::fabs(s));
        }
        m.stream_mixed += n;
        m.stream_pending.erase(m.stream_pending.begin(), m.stream_pending.begin() + static_cast<std::ptrdiff_t>(n));
    }

    if (m.stream_send) {
        // The sender gets the mix with the live input, whether or not it is monitored here.
        m.stream_send_mix.assign(out.begin(), out.end());
        for (size_t k = 0; k < live; ++k) {
            auto [l, r] = monitor_frame(m, k);
            if (monitoring) {
                out[k * channels_] += l;
                out[k * channels_ + 1] += r;
            }
            m.stream_send_mix[k * channels_] += l;
            m.stream_send_mix[k * channels_ + 1] += r;
        }
        consume_monitor(m, live);
        if (auto send = m.stream_send->lock()) {
            (*send)->insert((*send)->end(), m.stream_send_mix.begin(), m.stream_send_mix.end());
        }
    } else {
        if (monitoring) {
            for (size_t k = 0; k < live; ++k) {
                auto [l, r] = monitor_frame(m, k);
                out[k * channels_] += l;
                out[k * channels_ + 1] += r;
            }
        }
        consume_monitor(m, live);
    }

    if (m.master_volume < 1.0f) {
        for (float& s : out) s *= m.master_volume;
    }

    uint64_t end = 0;
    for (const auto& track : m.tracks) end = std::max(end, track.start_frame + track.length());
    bool has_tracks = !m.tracks.empty();
    bool click_enabled = m.click.enabled;
    if (wraps) {
        for (auto& track : m.tracks) {
            if (auto* streamed = std::get_if<StreamedAudio>(&track.source)) streamed->flags->request_seek(loop_start);
        }
    }
    // Tried while `mix` is still held: the meter list lives in the mixer state, and a
    // tried lock cannot deadlock.
    if (auto metering = metering_->try_lock()) {
        (*metering)->track_meters.assign(m.buffer_meters.begin(), m.buffer_meters.end());
    }
    mix.reset();

    if (loop_valid) {
        // The buffer that crosses the loop end plays to its end before the jump.
        t.position.store(wraps ? loop_start : next, std::memory_order_release);
        return;
    }
    t.position.store(next, std::memory_order_release);
    if (!punch_enabled && !recording && has_tracks && next >= end && !click_enabled) {
        t.position.store(end, std::memory_order_release);
        t.playing.store(false, std::memory_order_release);
    }
}

}  // namespace vorlane
