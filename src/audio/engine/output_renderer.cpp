#include "audio/engine/output_renderer.hpp"

#include <algorithm>
#include <cmath>

#include "audio/engine/mix_kernel.hpp"

namespace vorlane {
namespace {

// Plays up to `frames` frames of waiting live input: adds them to `out` when `audible` and
// to `send` (the stream sender's copy of the mix) when given, consumes them and returns
// their peaks.
Gains play_live_input(MixShared& mix, std::span<float> out, uint16_t channels, size_t frames, bool audible,
                      RingVector* send) {
    MonitorFeed* feed = mix.monitor.take();
    if (feed == nullptr) return {0.0f, 0.0f};
    RingVector live = feed->ring->read_vector();
    size_t n = std::min(frames, live.size() / 2);
    Gains peak{0.0f, 0.0f};
    for (size_t k = 0; k < n; ++k) {
        float l = live[2 * k];
        float r = live[2 * k + 1];
        peak.left = std::max(peak.left, std::fabs(l));
        peak.right = std::max(peak.right, std::fabs(r));
        if (audible) {
            out[k * channels] += l;
            out[k * channels + 1] += r;
        }
        if (send != nullptr) {
            (*send)[k * channels] += l;
            (*send)[k * channels + 1] += r;
        }
    }
    feed->ring->commit_read(2 * n);
    return peak;
}

// Takes the ring a finished seek emptied: whatever it held is stale, and the disk thread
// refills it from `refill_frame` once the flag is cleared.
void apply_flush(StreamedAudio& s) {
    s.ring->discard_all();
    s.next_frame = s.flags->refill_frame.load(std::memory_order_relaxed);  // published by the flag
    s.flags->flush_requested.store(false, std::memory_order_release);
}

void leave_head(StreamedAudio& s) {
    if (!s.on_head) return;
    s.on_head = false;
    s.flags->head.release();
}

// Takes the loop head when it starts at or before `due` and reaches past it, and asks the
// disk thread to refill the ring from the head's end. True when the track now plays from it.
bool enter_head(StreamedAudio& s, uint64_t start_frame, uint64_t due) {
    LoopHead& head = s.flags->head;
    if (!head.hold()) return false;
    if (due < head.file_frame || due >= head.file_frame + head.frames) {
        head.release();
        return false;
    }
    s.on_head = true;
    s.flags->request_seek(start_frame + head.file_frame + head.frames);
    return true;
}

// Copies frames from the head into `out`, from file frame `due`; returns how many. Leaves
// the head when `due` is outside it or the copy reaches its end.
size_t copy_from_head(StreamedAudio& s, uint16_t channels, uint64_t due, size_t count, float* out) {
    const LoopHead& head = s.flags->head;
    uint64_t end = head.file_frame + head.frames;
    if (due < head.file_frame || due >= end) {
        leave_head(s);
        return 0;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, end - due));
    std::copy_n(head.samples.begin() + static_cast<std::ptrdiff_t>((due - head.file_frame) * channels), n * channels,
                out);
    if (due + n == end) leave_head(s);
    return n;
}

// Pops `count` frames from file frame `due` on into `out`, keeping the track on the
// timeline: a ring that lags skips what is overdue; one that cannot serve `due` (far
// behind, or ahead after the playhead jumped back, as at a loop wrap) plays from the loop
// head when that holds `due`, and is otherwise sought to it. Silence for whatever the ring
// does not yet hold; returns false when it held nothing usable.
bool pop_from_ring(StreamedAudio& s, uint16_t channels, uint64_t start_frame, uint64_t due, size_t count, float* out) {
    if (s.flags->seek_requested.load(std::memory_order_acquire)) return false;
    if (s.next_frame > due || (due - s.next_frame) * channels > s.ring->capacity()) {
        s.flags->request_seek(start_frame + due);
        return false;
    }
    if (uint64_t behind = due - s.next_frame; behind > 0) {
        s.next_frame += s.ring->skip(static_cast<size_t>(behind) * channels) / channels;
        if (s.next_frame < due) return false;  // the rest is still on its way
    }
    size_t wanted = count * channels;
    size_t got = s.ring->pop(std::span<float>(out, wanted));
    s.next_frame += got / channels;
    std::fill(out + got, out + wanted, 0.0f);  // an underrun plays silence; the frames it missed are skipped next time
    return true;
}

// Fills the scratch of a streamed track with the frames a segment of `frames` timeline
// frames from `pos` plays. Silence while a seek is pending and for the one segment in which
// the ring is flushed, unless the loop head covers them.
void fetch_streamed(StreamedAudio& s, uint16_t channels, uint64_t start_frame, uint64_t pos, size_t frames) {
    s.scratch_len = 0;
    if (s.flags->flush_requested.load(std::memory_order_acquire)) {
        apply_flush(s);
        if (!s.on_head) return;
    }
    // The track's frame due at the first frame of its own that this segment plays.
    uint64_t lead = pos >= start_frame ? 0 : std::min<uint64_t>(frames, start_frame - pos);
    uint64_t due = std::min(pos >= start_frame ? pos - start_frame : 0, s.total_frames);
    size_t count = static_cast<size_t>(std::min<uint64_t>(s.total_frames - due, frames - lead));
    if (count == 0) return;
    if (s.scratch.size() < count * channels) s.scratch.resize(count * channels);  // only if the device outgrows its buffer size

    bool ring_serves = s.next_frame <= due && (due - s.next_frame) * channels <= s.ring->capacity() &&
                       !s.flags->seek_requested.load(std::memory_order_acquire);
    if (!s.on_head && !ring_serves) enter_head(s, start_frame, due);
    size_t filled = s.on_head ? copy_from_head(s, channels, due, count, s.scratch.data()) : 0;
    if (filled < count &&
        !pop_from_ring(s, channels, start_frame, due + filled, count - filled, s.scratch.data() + filled * channels)) {
        std::fill(s.scratch.begin() + static_cast<std::ptrdiff_t>(filled * channels),
                  s.scratch.begin() + static_cast<std::ptrdiff_t>(count * channels), 0.0f);
    }
    s.scratch_len = count * channels;
}

// Adds an audible track's frames for a segment of `frames` frames from `pos` into `out`
// and returns their peaks.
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

// A stretch of a buffer that plays consecutive timeline frames.
struct Segment {
    size_t offset;  // first frame within the buffer
    uint64_t position;
    size_t frames;
};

// An active loop has start < end; the default one is none.
struct LoopBounds {
    uint64_t start = 0;
    uint64_t end = 0;
    bool active() const { return start < end; }
};

// Splits a buffer of `frames` frames from `pos` at every loop end it reaches (the frame
// after the loop's last plays the loop start), calls `f` with each piece and returns the
// position after the buffer. A playhead already past the loop end plays the buffer out,
// then jumps to the loop start.
template <typename F>
uint64_t for_each_segment(uint64_t pos, size_t frames, LoopBounds loop, F&& f) {
    size_t offset = 0;
    while (offset < frames) {
        size_t n = frames - offset;
        bool wraps = false;
        if (loop.active() && pos + n >= loop.end) {
            if (pos < loop.end) n = static_cast<size_t>(loop.end - pos);
            wraps = true;
        }
        f(Segment{offset, pos, n});
        offset += n;
        pos = wraps ? loop.start : pos + n;
    }
    return pos;
}

Gains pan_gains(float volume, float pan) {
    return {volume * (1.0f - std::max(pan, 0.0f)), volume * (1.0f + std::min(pan, 0.0f))};
}

// Opens the capture gate at `pos`, the first frame of this buffer, when a recording asked.
void claim_capture_request(TransportState& t, MixShared& m, uint64_t pos) {
    if (!t.capture_requested.load(std::memory_order_acquire)) return;
    t.capture_start.store(pos, std::memory_order_relaxed);
    // Claimed, not just read: a request the stop has withdrawn meanwhile stays unserved.
    if (t.capture_requested.exchange(false, std::memory_order_acq_rel)) {
        m.capture_gate.store(true, std::memory_order_release);
    }
}

void set_meter(TrackControls& controls, Gains peak) {
    controls.peak_l.store(peak.left, std::memory_order_relaxed);
    controls.peak_r.store(peak.right, std::memory_order_relaxed);
}

}  // namespace

OutputRenderer::OutputRenderer(std::shared_ptr<TransportState> transport, std::shared_ptr<MixShared> mix,
                               uint16_t channels)
    : transport_(std::move(transport)), mix_(std::move(mix)), channels_(channels) {}

void OutputRenderer::operator()(std::span<float> out) const {
    size_t frames = channels_ == 0 ? 0 : out.size() / channels_;
    // Taken every cycle, so a probe the control side withdrew is freed without waiting for play.
    const ProbePlayback* probe = mix_->probe.take();
    const bool playing = transport_->playing.load(std::memory_order_acquire);
    if (!playing) {
        render_stopped(out, frames);
    } else if (probe != nullptr) {
        render_probe(out, frames, *probe);
    } else if (uint64_t count_in = transport_->count_in_remaining.load(std::memory_order_acquire); count_in > 0) {
        render_count_in(out, frames, count_in);
    } else {
        render_playing(out, frames);
    }
    add_talkback(out, !playing || probe == nullptr);
}

void OutputRenderer::add_talkback(std::span<float> out, bool audible) const {
    TalkbackLink* link = mix_->talkback.take();
    if (!link) return;
    RingVector voices = link->voices->read_vector();
    const size_t n = std::min(out.size(), voices.size());
    if (audible) {
        for (size_t i = 0; i < n; ++i) out[i] += voices[i];
    }
    link->voices->commit_read(n);
}

void OutputRenderer::render_stopped(std::span<float> out, size_t frames) const {
    std::fill(out.begin(), out.end(), 0.0f);
    const TrackList& list = *mix_->tracks.take();
    for (const auto& track : list.tracks) {
        if (auto* streamed = std::get_if<StreamedAudio>(&track->source)) {
            // Seeks made while stopped are taken now, so playback starts with the rings
            // full, and a held loop head is given back so the disk thread can renew it.
            if (streamed->flags->flush_requested.load(std::memory_order_acquire)) apply_flush(*streamed);
            leave_head(*streamed);
        }
    }
    bool monitoring = transport_->monitoring.load(std::memory_order_acquire);
    Gains live = monitoring ? play_live_input(*mix_, out, channels_, frames, true, nullptr) : Gains{0.0f, 0.0f};
    for (const auto& track : list.tracks) {
        bool metered = monitoring && track->controls.input_monitor.load(std::memory_order_relaxed);
        set_meter(track->controls, metered ? live : Gains{0.0f, 0.0f});
    }
}

void OutputRenderer::render_count_in(std::span<float> out, size_t frames, uint64_t remaining) const {
    std::fill(out.begin(), out.end(), 0.0f);
    ClickGenerator click = mix_->click.generator();
    uint64_t total = click.count_in_length();
    uint64_t elapsed = total > remaining ? total - remaining : 0;
    uint64_t n = std::min<uint64_t>(remaining, frames);
    if (click.bpm != 0) {
        // The count-in's own grid starts at its first frame, so it opens on an accent.
        for (size_t k = 0; k < n; ++k) {
            float s = click.sample_at(elapsed + k);
            for (size_t c = 0; c < channels_; ++c) out[k * channels_ + c] += s;
        }
    }
    // Playback (and a capture waiting for it) starts with the next buffer, so the first
    // captured frame pairs with the playhead as it does without a count-in.
    transport_->count_in_remaining.store(remaining - n, std::memory_order_release);
}

void OutputRenderer::render_probe(std::span<float> out, size_t frames, const ProbePlayback& probe) const {
    TransportState& t = *transport_;
    const uint64_t pos = t.position.load(std::memory_order_acquire);
    claim_capture_request(t, *mix_, pos);
    // The probe must be heard alone and at its timeline frames: no count-in delays it (nor
    // plays after it), no loop wraps it, no master volume scales it.
    t.count_in_remaining.store(0, std::memory_order_release);
    std::fill(out.begin(), out.end(), 0.0f);
    const uint64_t first = probe.first_frame;
    const uint64_t end = first + probe.samples.size();
    for (size_t k = 0; k < frames; ++k) {
        const uint64_t frame = pos + k;
        if (frame < first || frame >= end) continue;
        const float s = probe.samples[static_cast<size_t>(frame - first)];
        for (size_t c = 0; c < channels_; ++c) out[k * channels_ + c] = s;
    }
    // Live input is consumed unheard, so none of it plays late once the probe is gone.
    play_live_input(*mix_, out, channels_, frames, false, nullptr);
    t.position.store(pos + frames, std::memory_order_release);
}

void OutputRenderer::render_playing(std::span<float> out, size_t frames) const {
    TransportState& t = *transport_;
    MixShared& m = *mix_;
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
    LoopBounds loop = loop_valid ? LoopBounds{loop_start, loop_end} : LoopBounds{};

    claim_capture_request(t, m, pos);
    if (punch_enabled && recording && punch_in < punch_out) {
        bool gate_open = m.capture_gate.load(std::memory_order_acquire);
        if (next >= punch_in && pos < punch_in && !gate_open) {
            m.capture_gate.store(true, std::memory_order_release);
        } else if (next >= punch_out && gate_open) {
            m.capture_gate.store(false, std::memory_order_release);
            t.recording.store(false, std::memory_order_release);
            recording = false;
        }
    }

    const TrackList& list = *m.tracks.take();
    ClickGenerator click = m.click.generator();
    bool any_solo = std::any_of(list.tracks.begin(), list.tracks.end(), [](const auto& track) {
        return track->controls.soloed.load(std::memory_order_relaxed);
    });
    std::fill(out.begin(), out.end(), 0.0f);
    for (const auto& entry : list.tracks) {
        MixTrack& track = *entry;
        TrackControls& c = track.controls;
        bool audible = !(stream_only || c.muted.load(std::memory_order_relaxed) ||
                         c.recording.load(std::memory_order_relaxed)) &&
                       (!any_solo || c.soloed.load(std::memory_order_relaxed));
        Gains target = pan_gains(c.volume.load(std::memory_order_relaxed), c.pan.load(std::memory_order_relaxed));
        Gains from = track.last_gains().value_or(target);
        Gains peak{0.0f, 0.0f};
        auto* streamed = std::get_if<StreamedAudio>(&track.source);
        for_each_segment(pos, frames, loop, [&](const Segment& segment) {
            // Streamed tracks keep consuming their ring while silent, so they stay in time.
            if (streamed) fetch_streamed(*streamed, track.channels, track.start_frame, segment.position, segment.frames);
            if (!audible) return;
            GainRamp ramp{from.left, target.left - from.left, from.right, target.right - from.right,
                          1.0f / static_cast<float>(segment.frames)};
            Gains p = mix_track(track, out.data() + segment.offset * channels_, channels_, segment.position,
                                segment.frames, ramp);
            peak = {std::max(peak.left, p.left), std::max(peak.right, p.right)};
            from = target;  // the ramp ends with the first segment
        });
        if (audible) track.set_last_gains(target);
        set_meter(c, peak);
    }
    uint64_t after = for_each_segment(pos, frames, loop, [&](const Segment& segment) {
        if (!stream_only) click.fill_buffer(out.subspan(segment.offset * channels_, segment.frames * channels_),
                                            segment.position, channels_);
    });

    StreamLink* link = m.stream.take();
    if (link && link->receive) {
        RingVector received = link->receive->read_vector();
        size_t n = std::min(out.size(), received.size());
        float peak = m.stream_peak.load(std::memory_order_relaxed);
        for (size_t i = 0; i < n; ++i) {
            float s = received[i];
            out[i] += s;
            peak = std::max(peak, std::fabs(s));
        }
        link->receive->commit_read(n);
        m.stream_peak.store(peak, std::memory_order_relaxed);
        m.stream_mixed.fetch_add(n, std::memory_order_relaxed);
    }

    // The sender gets the mix with the live input, whether or not it is monitored here, and
    // a whole buffer or none: a part would shift everything after it.
    RingVector send_room;
    bool sending = link && link->send && link->send->write_available() >= out.size();
    if (sending) {
        send_room = link->send->write_vector();
        for (size_t i = 0; i < out.size(); ++i) send_room[i] = out[i];
    }
    Gains live = play_live_input(m, out, channels_, frames, monitoring, sending ? &send_room : nullptr);
    if (sending) link->send->commit_write(out.size());
    if (monitoring) {
        for (const auto& track : list.tracks) {
            TrackControls& c = track->controls;
            if (!c.input_monitor.load(std::memory_order_relaxed)) continue;
            c.peak_l.store(std::max(c.peak_l.load(std::memory_order_relaxed), live.left), std::memory_order_relaxed);
            c.peak_r.store(std::max(c.peak_r.load(std::memory_order_relaxed), live.right), std::memory_order_relaxed);
        }
    }

    float master = m.master_volume.load(std::memory_order_relaxed);
    if (master < 1.0f) {
        for (float& s : out) s *= master;
    }

    if (loop_valid) {
        t.position.store(after, std::memory_order_release);
        return;
    }
    uint64_t end = 0;
    for (const auto& track : list.tracks) end = std::max(end, track->start_frame + track->length());
    t.position.store(next, std::memory_order_release);
    // A stream-only listener keeps going past its own material: the stream sets the end.
    if (!punch_enabled && !recording && !stream_only && !list.tracks.empty() && next >= end && !click.enabled) {
        t.position.store(end, std::memory_order_release);
        t.playing.store(false, std::memory_order_release);
    }
}

}  // namespace vorlane
