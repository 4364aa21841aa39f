/*
 * Gives the rest of the program one object over the audio backend and the engine's parts: tracks,
 * output, input, latency and recorder. All of these are built here around the shared transport
 * state and mix state. Control-thread calls mostly store into those atomics, which the audio
 * callbacks read; transport writes use release order and transport reads use acquire. Streams are
 * opened through output_ and the backend, failures come back through take_new_failure, and meters
 * through take_metering. The destructor closes both streams before the members the callbacks read
 * are destroyed.
 */
#include "audio/engine/audio_engine.hpp"

#include <algorithm>

namespace vorlane {
// Each part gets references to what it reads. input_ sees tracks_ and output_, and recorder_ sees
// input_, latency_ and the producer end of the peaks ring. The consumer end stays here for
// take_metering.
AudioEngine::AudioEngine(std::unique_ptr<AudioBackend> backend, EngineConfig config)
    : config_(config),
      backend_(std::move(backend)),
      mix_(std::make_shared<MixShared>(config.sample_rate)),
      rec_peaks_(make_spsc_ring(kRecPeaksCapacity)),
      tracks_(config, transport_, mix_),
      output_(*backend_, config, transport_, mix_),
      input_(*backend_, config, transport_, mix_, tracks_, output_),
      latency_(*backend_, config),
      recorder_(*backend_, config, transport_, mix_, rec_peaks_.first, tracks_, input_, latency_) {}

AudioEngine::~AudioEngine() {
    // Stop the callbacks before anything they feed on goes away.
    backend_->close_output_stream();
    backend_->close_input_stream();
}

// Tracks.

std::expected<void, AudioError> AudioEngine::load_track_from_file(const Uuid& id, const std::filesystem::path& path,
                                                                  uint64_t start_frame) {
    return tracks_.load(id, path, start_frame);
}

// The input side also forgets the id, so input_ keeps nothing for a track that is gone.
void AudioEngine::unload_track(const Uuid& id) {
    tracks_.unload(id);
    input_.forget(id);
}

void AudioEngine::update_track_path(const Uuid& id, const std::filesystem::path& path) {
    tracks_.update_path(id, path);
}

void AudioEngine::set_volume(const Uuid& id, float volume) { tracks_.set_volume(id, volume); }

void AudioEngine::set_pan(const Uuid& id, float pan) { tracks_.set_pan(id, pan); }

void AudioEngine::set_mute(const Uuid& id, bool muted) { tracks_.set_mute(id, muted); }

void AudioEngine::set_solo(const Uuid& id, bool soloed) { tracks_.set_solo(id, soloed); }

void AudioEngine::set_master_volume(float volume) {
    // The volume is clamped to 0..1: 1.5 becomes 1.0 and -0.2 becomes 0.0.
    mix_->master_volume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

void AudioEngine::set_recording_dir(std::filesystem::path path) { recorder_.set_dir(std::move(path)); }

// Transport.

std::expected<void, AudioError> AudioEngine::play() {
    // Playing is set only once the output stream is open. On failure the error is returned and the
    // playing flag is left as it was.
    if (auto opened = start_output_stream(); !opened) return opened;
    transport_->playing.store(true, std::memory_order_release);
    return {};
}

void AudioEngine::stop() { transport_->playing.store(false, std::memory_order_release); }

void AudioEngine::rewind() {
    transport_->position.store(0, std::memory_order_release);
    tracks_.request_seek_all(0);
}

void AudioEngine::set_position(uint64_t frame) {
    // The position and every track's seek move together; the seeks are only requested here, not
    // carried out.
    transport_->position.store(frame, std::memory_order_release);
    tracks_.request_seek_all(frame);
}

uint64_t AudioEngine::position() const { return transport_->position.load(std::memory_order_acquire); }

bool AudioEngine::is_playing() const {
    // A stream that has failed reads as not playing even before take_new_failure clears the flag.
    return transport_->playing.load(std::memory_order_acquire) && !backend_->output_failure();
}

void AudioEngine::set_loop(bool enabled, uint64_t start, uint64_t end) {
    transport_->loop_start.store(start, std::memory_order_release);
    transport_->loop_end.store(end, std::memory_order_release);
    // Enabled is stored last with release, so a reader that acquires it and then loads the bounds
    // sees at least these bounds.
    transport_->loop_enabled.store(enabled, std::memory_order_release);
}

void AudioEngine::set_punch(bool enabled, uint64_t in, uint64_t out) {
    transport_->punch_in.store(in, std::memory_order_release);
    transport_->punch_out.store(out, std::memory_order_release);
    // Uses the same store order as set_loop, for the same reason.
    transport_->punch_enabled.store(enabled, std::memory_order_release);
}

void AudioEngine::set_stream_only(bool enabled) { transport_->stream_only.store(enabled, std::memory_order_release); }

std::expected<void, AudioError> AudioEngine::start_output_stream() {
    auto opened = output_.start();
    // A running stream has nothing to tell; one opened anew is told when it fails.
    if (opened) output_failure_told_ = false;
    return opened;
}

namespace {

// `failure` when it is there and not told yet; `told` follows it, clearing once it is gone.
std::optional<AudioError> once(std::optional<AudioError> failure, bool& told) {
    // Trace: with a failure present and told false, the failure is returned and told is set. The
    // same failure on the next call returns nothing. Once the failure is gone told clears, so a
    // later failure is told again.
    if (!failure) {
        told = false;
        return std::nullopt;
    }
    if (told) return std::nullopt;
    told = true;
    return failure;
}

}  // namespace

std::optional<AudioError> AudioEngine::take_new_failure() {
    const std::optional<AudioError> output_failure = backend_->output_failure();
    if (auto output = once(output_failure, output_failure_told_)) {
        // An output failure also stops the transport; only one failure is returned per call.
        transport_->playing.store(false, std::memory_order_release);
        return output;
    }
    // An input that fails with the output (riding on its stream, or under the same audio
    // server) was told with it.
    if (auto input = once(backend_->input_failure(), input_failure_told_); input && input != output_failure) {
        return input;
    }
    // Recorder capture failures come last, and each is told once, like the others.
    return once(recorder_.capture_failure(), capture_failure_told_);
}

MeteringSnapshot AudioEngine::take_metering() {
    MeteringSnapshot snapshot;
    snapshot.track_meters = tracks_.take_meters();
    // The vector is sized to what is readable, then shrunk to what pop actually returned.
    snapshot.rec_peaks.resize(rec_peaks_.second->read_available());
    snapshot.rec_peaks.resize(rec_peaks_.second->pop(snapshot.rec_peaks));
    mix_->stream.reclaim();
    return snapshot;
}

// Live streaming.

void AudioEngine::attach_streaming_send_only(RingProducer send) {
    mix_->stream.publish(std::make_shared<StreamLink>(StreamLink{std::move(send), {}}));
}

void AudioEngine::attach_streaming_recv_only(RingConsumer receive) {
    // The counters are reset before the receive link is published, so the diagnostics count only
    // this link.
    mix_->stream_mixed.store(0, std::memory_order_relaxed);
    mix_->stream_peak.store(0.0f, std::memory_order_relaxed);
    mix_->stream.publish(std::make_shared<StreamLink>(StreamLink{{}, std::move(receive)}));
}

void AudioEngine::detach_streaming() {
    mix_->stream.publish(nullptr);
    // The link's counters and the stream_only flag go along with the link.
    mix_->stream_mixed.store(0, std::memory_order_relaxed);
    mix_->stream_peak.store(0.0f, std::memory_order_relaxed);
    transport_->stream_only.store(false, std::memory_order_release);
}

void AudioEngine::attach_talkback(RingConsumer voices) {
    mix_->talkback.publish(std::make_shared<TalkbackLink>(TalkbackLink{std::move(voices)}));
}

void AudioEngine::detach_talkback() { mix_->talkback.publish(nullptr); }

void AudioEngine::attach_talkback_input(uint16_t channel, RingProducer ring) {
    mix_->talkback_tap.publish(std::make_shared<TalkbackTap>(TalkbackTap{channel, std::move(ring)}));
    // The tap is published before input_ is told that there is one; detaching reverses that order.
    input_.set_talkback_tap(true);
}

void AudioEngine::detach_talkback_input() {
    mix_->talkback_tap.publish(nullptr);
    input_.set_talkback_tap(false);
}

StreamDiagnostics AudioEngine::stream_diagnostics() {
    // The mixed count is read as it is, while the peak is taken and zeroed, so each call returns
    // the peak since the previous call.
    return {mix_->stream_mixed.load(std::memory_order_relaxed),
            mix_->stream_peak.exchange(0.0f, std::memory_order_relaxed)};
}

// Click.

void AudioEngine::set_click(bool enabled) { mix_->click.enabled.store(enabled, std::memory_order_relaxed); }

void AudioEngine::set_click_tempo(uint32_t bpm, uint8_t beats_per_bar) {
    mix_->click.bpm.store(bpm, std::memory_order_relaxed);
    mix_->click.beats_per_bar.store(beats_per_bar, std::memory_order_relaxed);
}

void AudioEngine::set_click_volume(float volume) {
    // The volume is clamped to 0..1, like the master volume.
    mix_->click.volume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

void AudioEngine::set_click_count_in(uint8_t bars) {
    mix_->click.count_in_bars.store(bars, std::memory_order_relaxed);
}

void AudioEngine::arm_count_in() {
    // A count-in length of 0 leaves count_in_remaining untouched rather than storing zero.
    if (uint64_t length = mix_->click.generator().count_in_length(); length != 0) {
        transport_->count_in_remaining.store(length, std::memory_order_release);
    }
}

// Inputs.

void AudioEngine::set_input_device(std::optional<std::string> name) {
    // Only the name changes here; no stream is reopened.
    latency_.set_input_device(name);
    backend_->set_input_device(std::move(name));
}

std::expected<void, AudioError> AudioEngine::set_output_device(std::optional<std::string> name) {
    latency_.set_output_device(name);
    backend_->set_output_device(std::move(name));
    // While recording, the output stream is left on its current device and the new name is only
    // stored.
    if (recorder_.active()) return {};
    if (auto moved = output_.reopen(); !moved) return moved;
    // Monitoring is reopened only after the output has moved without error.
    input_.reopen_monitoring();
    return {};
}

uint16_t AudioEngine::input_channel_count() { return backend_->input_channel_count(); }

void AudioEngine::set_input_trim(const Uuid& id, float trim_db) { input_.set_trim(id, trim_db); }

void AudioEngine::set_input_assignment(const Uuid& id, InputAssignment assignment) {
    input_.set_assignment(id, assignment);
}

void AudioEngine::set_input_monitor(const Uuid& id, bool enabled) { input_.set_monitor(id, enabled); }

void AudioEngine::arm_track(const Uuid& id) { input_.arm(id); }

void AudioEngine::disarm_track(const Uuid& id) { input_.disarm(id); }

bool AudioEngine::is_armed(const Uuid& id) const { return input_.is_armed(id); }

std::vector<Uuid> AudioEngine::armed_tracks() const { return {input_.armed().begin(), input_.armed().end()}; }

bool AudioEngine::is_monitoring() const { return transport_->monitoring.load(std::memory_order_acquire); }

bool AudioEngine::is_recording() const { return transport_->recording.load(std::memory_order_acquire); }

// Recording.

std::expected<std::vector<RecordingTake>, AudioError> AudioEngine::start_recording() {
    // Peaks of an earlier recording the interface never read are not this one's.
    rec_peaks_.second->discard_all();
    return recorder_.start();
}

std::expected<std::vector<RecordingResult>, AudioError> AudioEngine::stop_recording() { return recorder_.stop(); }

std::vector<std::filesystem::path> AudioEngine::recover_interrupted_captures(const std::filesystem::path& dir) {
    return recorder_.recover_interrupted_captures(dir);
}

// Latency.

void AudioEngine::set_manual_latency_offset(int64_t frames) { latency_.set_manual_offset(frames); }

void AudioEngine::update_latency_compensation() { latency_.update(); }

void AudioEngine::set_latency_probe(std::shared_ptr<ProbePlayback> probe) { mix_->probe.publish(std::move(probe)); }

AudioEngine::Regions AudioEngine::regions() const {
    const TransportState& t = *transport_;
    return {t.loop_enabled.load(std::memory_order_acquire), t.loop_start.load(std::memory_order_acquire),
            t.loop_end.load(std::memory_order_acquire),     t.punch_enabled.load(std::memory_order_acquire),
            t.punch_in.load(std::memory_order_acquire),     t.punch_out.load(std::memory_order_acquire)};
}

// Mixdown.

MixdownSource AudioEngine::mixdown_source() const {
    MixdownSource source;
    source.tracks = tracks_.mixdown_tracks();
    source.master_volume = mix_->master_volume.load(std::memory_order_relaxed);
    source.sample_rate = config_.sample_rate;
    uint64_t start = transport_->loop_start.load(std::memory_order_acquire);
    uint64_t end = transport_->loop_end.load(std::memory_order_acquire);
    // A loop region is set whenever start < end: 48000 to 96000 gives one, while 96000 to 96000
    // gives none.
    if (start < end) source.loop = LoopRegion{start, end};
    return source;
}

}  // namespace vorlane
