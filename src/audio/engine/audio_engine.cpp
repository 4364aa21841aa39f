#include "audio/engine/audio_engine.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/codec/wav_reader.hpp"
#include "audio/engine/output_renderer.hpp"
#include "audio/engine/recording_drain.hpp"
#include "audio/engine/take_alignment.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

// Room for the longest input block after the one-second cap of the monitor buffer.
constexpr size_t kMonitorHeadroom = 16384;

MixState initial_mix_state(const EngineConfig& config) {
    MixState mix(config.sample_rate);
    size_t buffer_samples = size_t{config.buffer_size} * config.channels;
    mix.monitor_buffer.reserve(kMonitorBufferCap + kMonitorHeadroom);
    // Received blocks are about 20 ms; pending audio never exceeds one buffer plus a block.
    mix.stream_pending.reserve(buffer_samples + kMonitorBufferCap);
    mix.stream_send_mix.reserve(buffer_samples);
    return mix;
}

std::shared_ptr<const std::vector<float>> no_samples() { return std::make_shared<const std::vector<float>>(); }

}  // namespace

AudioEngine::AudioEngine(std::unique_ptr<AudioBackend> backend, EngineConfig config)
    : config_(config),
      backend_(std::move(backend)),
      recording_dir_(std::filesystem::temp_directory_path() / "vorlane_recordings"),
      mix_(std::make_shared<Guarded<MixState>>(initial_mix_state(config))) {
    capture_gate_ = (*mix_->lock())->capture_gate;
}

AudioEngine::~AudioEngine() {
    // Stop the callbacks before anything they feed on goes away.
    backend_->close_output_stream();
    backend_->close_input_stream();
}

template <typename F>
void AudioEngine::with_mix(F&& f) {
    // A mixer left poisoned by a failed thread cannot be trusted; changes to it are dropped.
    if (auto mix = mix_->lock()) f(**mix);
}

void AudioEngine::reserve_meters(size_t tracks) {
    if (auto metering = metering_->lock()) (*metering)->track_meters.reserve(tracks);
    with_mix([&](MixState& m) { m.buffer_meters.reserve(tracks); });
}

AudioEngine::TrackSlot& AudioEngine::slot_or_placeholder(const Uuid& id) {
    auto [it, inserted] = tracks_.try_emplace(id);
    if (inserted) {
        it->second.source = InMemoryAudio{no_samples(), config_.sample_rate};
    }
    return it->second;
}

std::expected<void, AudioError> AudioEngine::load_track_from_file(const Uuid& id, const std::filesystem::path& path,
                                                                  uint64_t start_frame) {
    TrackSlot kept;
    if (auto it = tracks_.find(id); it != tracks_.end()) {
        const TrackSlot& old = it->second;
        kept.volume = old.volume;
        kept.pan = old.pan;
        kept.input_trim_db = old.input_trim_db;
        kept.input_assignment = old.input_assignment;
        kept.muted = old.muted;
        kept.soloed = old.soloed;
        kept.input_monitor = old.input_monitor;
    }
    cleanup_existing_track(id);

    auto header = WavReader::open(path);
    if (!header) {
        auto error = classify_wav_open_error(header.error());
        if (error.stage == WavOpenStage::File) {
            return std::unexpected(AudioError::other(fmt::format("open WAV: {}", error.text)));
        }
        return std::unexpected(AudioError::invalid_wav(fmt::format("read WAV header: {}", error.text)));
    }
    uint16_t channels = header->format().channels;
    uint64_t total_frames = header->frames();

    uint32_t stream_slot = next_stream_slot_++;  // wraps
    auto sent = disk_.send(OpenPlayback{path, total_frames, start_frame, stream_slot, channels});
    if (!sent) {
        return std::unexpected(AudioError::other(fmt::format("send to disk thread: {}", sent.error())));
    }
    auto reply = disk_.wait_open_reply(stream_slot, kDiskReplyTimeout);
    if (!reply) {
        return std::unexpected(AudioError::other(fmt::format("disk thread response timeout: {}", reply.error())));
    }
    if (auto* error = std::get_if<DiskError>(&*reply)) {
        return std::unexpected(AudioError::other(error->text));
    }
    auto& opened = std::get<PlaybackOpened>(*reply);

    kept.source = StreamedFile{stream_slot, total_frames, opened.flags};
    kept.start_frame = start_frame;
    kept.channels = channels;
    const TrackSlot& slot = tracks_.insert_or_assign(id, std::move(kept)).first->second;

    MixTrack track{
        .track_id = id,
        .source = StreamedAudio{std::move(opened.ring), opened.flags, total_frames,
                                std::vector<float>(size_t{config_.buffer_size} * channels), 0},
        .start_frame = start_frame,
        .volume = slot.volume,
        .pan = slot.pan,
        .input_trim_db = slot.input_trim_db,
        .channels = channels,
        .muted = slot.muted,
        .soloed = slot.soloed,
        .recording = false,
        .input_monitor = slot.input_monitor,
        .last_gains = std::nullopt,
    };
    reserve_meters(tracks_.size());
    bool added = false;
    with_mix([&](MixState& m) {
        if (auto gains = m.retained_gains.find(id); gains != m.retained_gains.end()) {
            track.last_gains = gains->second;
            m.retained_gains.erase(gains);
        }
        m.tracks.push_back(std::move(track));
        added = true;
    });
    if (!added) return std::unexpected(AudioError::other(kPoisonedLockText));
    return {};
}

void AudioEngine::cleanup_existing_track(const Uuid& id) {
    if (auto it = tracks_.find(id); it != tracks_.end()) {
        if (const auto* streamed = std::get_if<StreamedFile>(&it->second.source)) {
            (void)disk_.send(ClosePlayback{streamed->stream_slot});
        }
        tracks_.erase(it);
    }
    with_mix([&](MixState& m) {
        std::erase_if(m.tracks, [&](const MixTrack& track) {
            if (track.track_id != id) return false;
            if (track.last_gains) m.retained_gains.insert_or_assign(id, *track.last_gains);
            return true;
        });
    });
}

void AudioEngine::unload_track(const Uuid& id) {
    cleanup_existing_track(id);
    armed_.erase(id);
}

void AudioEngine::update_track_path(const Uuid& id, const std::filesystem::path& path) {
    auto it = tracks_.find(id);
    if (it == tracks_.end()) return;
    if (const auto* streamed = std::get_if<StreamedFile>(&it->second.source)) {
        (void)disk_.send(UpdatePath{streamed->stream_slot, path});
    }
}

void AudioEngine::set_volume(const Uuid& id, float volume) {
    auto it = tracks_.find(id);
    if (it == tracks_.end()) return;
    it->second.volume = std::clamp(volume, 0.0f, 1.0f);
    sync_tracks_to_shared();
}

void AudioEngine::set_pan(const Uuid& id, float pan) {
    auto it = tracks_.find(id);
    if (it == tracks_.end()) return;
    it->second.pan = std::clamp(pan, -1.0f, 1.0f);
    sync_tracks_to_shared();
}

void AudioEngine::set_mute(const Uuid& id, bool muted) {
    auto it = tracks_.find(id);
    if (it == tracks_.end()) return;
    it->second.muted = muted;
    sync_tracks_to_shared();
}

void AudioEngine::set_solo(const Uuid& id, bool soloed) {
    auto it = tracks_.find(id);
    if (it == tracks_.end()) return;
    it->second.soloed = soloed;
    sync_tracks_to_shared();
}

void AudioEngine::set_master_volume(float volume) {
    with_mix([&](MixState& m) { m.master_volume = std::clamp(volume, 0.0f, 1.0f); });
}

void AudioEngine::set_recording_dir(std::filesystem::path path) { recording_dir_ = std::move(path); }

void AudioEngine::sync_tracks_to_shared() {
    reserve_meters(tracks_.size());
    with_mix([&](MixState& m) {
        std::erase_if(m.tracks, [&](const MixTrack& track) {
            if (tracks_.contains(track.track_id)) return false;
            if (track.last_gains) m.retained_gains.insert_or_assign(track.track_id, *track.last_gains);
            return true;
        });
        for (const auto& [id, slot] : tracks_) {
            auto existing = std::find_if(m.tracks.begin(), m.tracks.end(),
                                         [&](const MixTrack& track) { return track.track_id == id; });
            if (existing != m.tracks.end()) {
                existing->start_frame = slot.start_frame;
                existing->volume = slot.volume;
                existing->pan = slot.pan;
                existing->input_trim_db = slot.input_trim_db;
                existing->muted = slot.muted;
                existing->soloed = slot.soloed;
                existing->recording = slot.recording;
                existing->input_monitor = slot.input_monitor;
                continue;
            }
            const auto* memory = std::get_if<InMemoryAudio>(&slot.source);
            if (memory == nullptr) continue;  // a streamed slot gets its mixer track only from a load
            MixTrack track{
                .track_id = id,
                .source = *memory,
                .start_frame = slot.start_frame,
                .volume = slot.volume,
                .pan = slot.pan,
                .input_trim_db = slot.input_trim_db,
                .channels = slot.channels,
                .muted = slot.muted,
                .soloed = slot.soloed,
                .recording = slot.recording,
                .input_monitor = slot.input_monitor,
                .last_gains = std::nullopt,
            };
            if (auto gains = m.retained_gains.find(id); gains != m.retained_gains.end()) {
                track.last_gains = gains->second;
                m.retained_gains.erase(gains);
            }
            m.tracks.push_back(std::move(track));
        }
    });
}

// Transport.

void AudioEngine::request_seek_all(uint64_t frame) {
    for (auto& [id, slot] : tracks_) {
        if (auto* streamed = std::get_if<StreamedFile>(&slot.source)) streamed->flags->request_seek(frame);
    }
}

void AudioEngine::play() { transport_->playing.store(true, std::memory_order_release); }

void AudioEngine::stop() { transport_->playing.store(false, std::memory_order_release); }

void AudioEngine::rewind() {
    transport_->position.store(0, std::memory_order_release);
    request_seek_all(0);
}

void AudioEngine::set_position(uint64_t frame) {
    transport_->position.store(frame, std::memory_order_release);
    request_seek_all(frame);
}

uint64_t AudioEngine::position() const { return transport_->position.load(std::memory_order_acquire); }

bool AudioEngine::is_playing() const { return transport_->playing.load(std::memory_order_acquire); }

void AudioEngine::set_loop(bool enabled, uint64_t start, uint64_t end) {
    transport_->loop_start.store(start, std::memory_order_release);
    transport_->loop_end.store(end, std::memory_order_release);
    transport_->loop_enabled.store(enabled, std::memory_order_release);
}

void AudioEngine::set_punch(bool enabled, uint64_t in, uint64_t out) {
    transport_->punch_in.store(in, std::memory_order_release);
    transport_->punch_out.store(out, std::memory_order_release);
    transport_->punch_enabled.store(enabled, std::memory_order_release);
}

void AudioEngine::set_stream_only(bool enabled) { transport_->stream_only.store(enabled, std::memory_order_release); }

std::expected<void, AudioError> AudioEngine::start_output_stream() {
    if (output_started_) return {};
    auto opened = backend_->open_output_stream(config_, OutputRenderer(transport_, mix_, metering_, config_.channels));
    if (!opened) return opened;
    output_started_ = true;
    return {};
}

MeteringSnapshot AudioEngine::take_metering() {
    MeteringSnapshot snapshot;
    auto metering = metering_->lock();
    if (!metering) return snapshot;
    snapshot.track_meters = (*metering)->track_meters;
    if (auto peaks = rec_peaks_->lock()) {
        // Copied, not moved: the list keeps the capacity the input callback appends into.
        snapshot.rec_peaks.assign((*peaks)->begin(), (*peaks)->end());
        (*peaks)->clear();
    }
    for (auto& meter : (*metering)->track_meters) meter.peak_l = meter.peak_r = 0.0f;
    return snapshot;
}

// Live streaming.

void AudioEngine::attach_streaming_send_only(std::shared_ptr<Guarded<std::vector<float>>> send_buffer) {
    with_mix([&](MixState& m) {
        m.stream_send = std::move(send_buffer);
        m.stream_recv.reset();
    });
}

void AudioEngine::attach_streaming_recv_only(std::shared_ptr<Guarded<JitterBuffer>> jitter) {
    with_mix([&](MixState& m) {
        m.stream_recv = std::move(jitter);
        m.stream_send.reset();
    });
}

void AudioEngine::detach_streaming() {
    with_mix([&](MixState& m) {
        m.stream_send.reset();
        m.stream_recv.reset();
        m.stream_pending.clear();
        m.stream_send_mix.clear();
        m.stream_peak = 0.0f;
        m.stream_mixed = 0;
    });
    transport_->stream_only.store(false, std::memory_order_release);
}

StreamDiagnostics AudioEngine::stream_diagnostics() {
    auto mix = mix_->try_lock();
    if (!mix) return {};
    StreamDiagnostics diagnostics{(*mix)->stream_mixed, (*mix)->stream_peak};
    (*mix)->stream_peak = 0.0f;
    return diagnostics;
}

// Click.

void AudioEngine::set_click(bool enabled) {
    with_mix([&](MixState& m) { m.click.enabled = enabled; });
}

void AudioEngine::set_click_tempo(uint32_t bpm, uint8_t beats_per_bar) {
    with_mix([&](MixState& m) {
        m.click.bpm = bpm;
        m.click.beats_per_bar = beats_per_bar;
    });
}

void AudioEngine::set_click_volume(float volume) {
    with_mix([&](MixState& m) { m.click.volume = std::clamp(volume, 0.0f, 1.0f); });
}

void AudioEngine::set_click_count_in(uint8_t bars) {
    with_mix([&](MixState& m) { m.click.count_in_bars = bars; });
}

void AudioEngine::arm_count_in() {
    with_mix([&](MixState& m) {
        if (uint64_t length = m.click.count_in_length(); length != 0) {
            transport_->count_in_remaining.store(length, std::memory_order_release);
        }
    });
}

// Inputs.

void AudioEngine::set_input_device(std::optional<std::string> name) {
    input_device_ = name;
    backend_->set_input_device(std::move(name));
}

void AudioEngine::set_output_device(std::optional<std::string> name) {
    output_device_ = name;
    backend_->set_output_device(std::move(name));
}

uint16_t AudioEngine::input_channel_count() { return backend_->input_channel_count(); }

void AudioEngine::set_input_trim(const Uuid& id, float trim_db) {
    float trim = std::clamp(trim_db, -6.0f, 12.0f);
    slot_or_placeholder(id).input_trim_db = trim;
    sync_tracks_to_shared();
    // The open stream takes the trim of whichever track was set last.
    if (input_gain_) input_gain_->store(trim_gain(trim), std::memory_order_relaxed);
}

void AudioEngine::set_input_assignment(const Uuid& id, InputAssignment assignment) {
    slot_or_placeholder(id).input_assignment = assignment;
    if (input_open_ && !transport_->recording.load(std::memory_order_acquire)) {
        // Reopened with the new routing if monitoring is still wanted.
        close_input_stream();
        update_monitor_state();
    }
}

void AudioEngine::set_input_monitor(const Uuid& id, bool enabled) {
    slot_or_placeholder(id).input_monitor = enabled;
    sync_tracks_to_shared();
    update_monitor_state();
}

void AudioEngine::arm_track(const Uuid& id) {
    armed_.insert(id);
    update_monitor_state();
}

void AudioEngine::disarm_track(const Uuid& id) {
    armed_.erase(id);
    update_monitor_state();
}

void AudioEngine::update_monitor_state() {
    for (const Uuid& id : armed_) {
        auto it = tracks_.find(id);
        if (it == tracks_.end() || !it->second.input_monitor) continue;
        transport_->monitoring.store(true, std::memory_order_release);
        if (!input_open_) {
            if (auto opened = ensure_input_stream(); !opened) {
                log("[engine] failed to open input stream for monitoring: {}", opened.error().to_string());
            }
        }
        return;
    }
    transport_->monitoring.store(false, std::memory_order_release);
    if (!input_open_ || transport_->recording.load(std::memory_order_acquire)) return;
    log("[engine] closing idle input stream");
    close_input_stream();
    if (auto mix = mix_->lock()) (*mix)->monitor_buffer.clear();
    if (auto metering = metering_->lock()) {
        for (auto& meter : (*metering)->track_meters) meter.peak_l = meter.peak_r = 0.0f;
    }
}

std::expected<void, AudioError> AudioEngine::ensure_input_stream() {
    if (input_open_ || armed_.empty()) return {};
    const TrackSlot& slot = slot_or_placeholder(*armed_.begin());
    uint16_t native = backend_->input_channel_count();
    InputAssignment assignment = slot.input_assignment;
    input_gain_ = std::make_shared<std::atomic<float>>(trim_gain(slot.input_trim_db));
    with_mix([&](MixState& m) {
        m.monitor_channels = routed_channels(assignment);
        m.monitor_buffer.clear();
    });
    log("[engine] opening input stream for monitoring (native_ch={}, routed_ch={})", native,
        routed_channels(assignment));
    if (auto started = start_output_stream(); !started) return started;
    auto opened = backend_->open_input_stream(config_, MonitorInput(assignment, input_gain_, mix_));
    if (!opened) return opened;
    input_open_ = true;
    return {};
}

void AudioEngine::close_input_stream() {
    backend_->close_input_stream();
    input_open_ = false;
}

bool AudioEngine::is_armed(const Uuid& id) const { return armed_.contains(id); }

std::vector<Uuid> AudioEngine::armed_tracks() const { return {armed_.begin(), armed_.end()}; }

bool AudioEngine::is_monitoring() const { return transport_->monitoring.load(std::memory_order_acquire); }

bool AudioEngine::is_recording() const { return transport_->recording.load(std::memory_order_acquire); }

// Recording.

std::expected<Uuid, AudioError> AudioEngine::start_recording() {
    // A second start would orphan the running drain and its take.
    if (recording_) return std::unexpected(AudioError::other("already recording"));
    if (armed_.empty()) return std::unexpected(AudioError::other("no track armed"));
    const Uuid track = *armed_.begin();
    const bool had_slot = tracks_.contains(track);
    TrackSlot& slot = slot_or_placeholder(track);
    slot.recording = true;
    sync_tracks_to_shared();

    // Every step below that fails leaves the engine as it found it.
    InputGain previous_gain = input_gain_;
    auto undo = [&] {
        if (had_slot) {
            tracks_.at(track).recording = false;
        } else {
            tracks_.erase(track);
        }
        sync_tracks_to_shared();
        input_gain_ = std::move(previous_gain);
    };

    std::error_code dir_error;
    std::filesystem::create_directories(recording_dir_, dir_error);
    if (dir_error) {
        undo();
        return std::unexpected(AudioError::other(fmt::format("failed to create recording dir: {}", dir_error.message())));
    }
    const Uuid take = Uuid::new_v4();
    auto path = recording_dir_ / (take.to_string() + ".wav");

    uint16_t native = backend_->input_channel_count();
    const InputAssignment assignment = slot.input_assignment;
    const uint16_t rec_channels = std::holds_alternative<InputStereo>(assignment) ? 2 : 1;
    log("[recording] native_channels={}, rec_channels={}, assignment={}", native, rec_channels, to_string(assignment));

    input_gain_ = std::make_shared<std::atomic<float>>(trim_gain(slot.input_trim_db));
    if (auto peaks = rec_peaks_->lock()) {
        (*peaks)->clear();
        (*peaks)->reserve(kRecPeaksCapacity);
    }

    // Four seconds of input, which the drain empties far faster than it fills.
    auto [producer, consumer] = make_spsc_ring(size_t{config_.sample_rate} * rec_channels * 4);
    auto capture = CaptureFile::create(capture_path_for(path, config_.sample_rate, rec_channels), rec_channels);
    if (!capture) {
        undo();
        return std::unexpected(std::move(capture.error()));
    }
    auto drain = RecordingDrain::start(std::move(consumer), std::move(*capture));
    if (!drain) {
        undo();
        return std::unexpected(std::move(drain.error()));
    }
    auto opened = backend_->open_input_stream(
        config_, RecordInput(assignment, input_gain_, mix_, capture_gate_, std::move(producer), rec_peaks_));
    if (!opened) {
        // Nothing was captured: the empty capture file goes with the drain.
        if (auto file = (*drain)->finish()) file->remove();
        undo();
        return std::unexpected(std::move(opened.error()));
    }
    input_open_ = true;

    bool capture_on_request = false;
    with_mix([&](MixState& m) {
        uint64_t count_in = m.click.count_in_length();
        uint64_t position = transport_->position.load(std::memory_order_acquire);
        rec_start_ = position;
        m.monitor_channels = rec_channels;
        m.monitor_buffer.clear();  // samples of the previous routing
        bool open_now = true;
        uint64_t punch_in = transport_->punch_in.load(std::memory_order_acquire);
        uint64_t punch_out = transport_->punch_out.load(std::memory_order_acquire);
        if (transport_->punch_enabled.load(std::memory_order_acquire) && punch_in < punch_out) {
            open_now = position >= punch_in && position < punch_out;
            // Capture begins at the punch-in when it waits for it; a start inside the region
            // captures from where it starts.
            if (!open_now) rec_start_ = punch_in;
        }
        capture_on_request = count_in == 0 && open_now;
        capture_gate_->store(false, std::memory_order_release);
        transport_->capture_requested.store(capture_on_request, std::memory_order_release);
        transport_->count_in_remaining.store(count_in, std::memory_order_release);
        transport_->recording.store(true, std::memory_order_release);
        transport_->playing.store(true, std::memory_order_release);
    });
    recording_ = ActiveRecording{take, track, std::move(path), rec_channels, capture_on_request, std::move(*drain)};
    return take;
}

std::expected<RecordingResult, AudioError> AudioEngine::stop_recording() {
    if (!recording_) return std::unexpected(AudioError::other("not recording"));
    ActiveRecording active = std::move(*recording_);
    recording_.reset();

    transport_->recording.store(false, std::memory_order_release);
    // A request no buffer has claimed yet is withdrawn; a claimed one began the capture at
    // the claiming buffer's frame.
    if (active.capture_on_request && !transport_->capture_requested.exchange(false, std::memory_order_acq_rel)) {
        rec_start_ = transport_->capture_start.load(std::memory_order_relaxed);
    }
    capture_gate_->store(false, std::memory_order_release);
    auto capture = active.drain->finish();

    // The track and the input go back to their idle state whether or not the take can be
    // written.
    if (auto it = tracks_.find(active.track); it != tracks_.end()) it->second.recording = false;
    sync_tracks_to_shared();
    bool monitored = std::any_of(armed_.begin(), armed_.end(), [&](const Uuid& id) {
        auto it = tracks_.find(id);
        return it != tracks_.end() && it->second.input_monitor;
    });
    close_input_stream();
    if (monitored) (void)ensure_input_stream();  // monitoring resumes on the plain monitoring callback

    if (!capture) return std::unexpected(std::move(capture.error()));

    update_latency_compensation();
    uint64_t compensation = compensation_frames_;
    uint32_t bpm = 0;
    with_mix([&](MixState& m) { bpm = m.click.bpm; });
    TakeAlignment alignment =
        align_take(rec_start_, frames_per_beat(config_.sample_rate, bpm), compensation, capture->frames());
    if (auto written = capture->write_take(active.path, config_.sample_rate, alignment.head_trim, alignment.head_pad);
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    log("[engine] recording: rec_start={} compensation={} beat_adjust={} snapped=beat{} trim={} final={}", rec_start_,
        compensation, alignment.beat_adjust, alignment.beat + 1, alignment.head_trim, alignment.duration);
    if (alignment.head_pad > 0) {
        log("[engine] recording: {} frames of silence before the first captured frame", alignment.head_pad);
    }

    uint64_t loop_start = transport_->loop_start.load(std::memory_order_acquire);
    uint64_t loop_end = transport_->loop_end.load(std::memory_order_acquire);
    return RecordingResult{
        .loop_active = transport_->loop_enabled.load(std::memory_order_acquire) && loop_start < loop_end,
        .loop_start = loop_start,
        .loop_end = loop_end,
        .wav_path = active.path.string(),
        .take_id = active.take,
        .track_id = active.track,
        .duration_frames = alignment.duration,
        .start_frame = alignment.start_frame,
        .channels = active.channels,
    };
}

std::vector<std::filesystem::path> AudioEngine::recover_interrupted_captures(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> recovered;
    for (const FoundCapture& found : find_captures(dir)) {
        if (recording_ && found.path == capture_path_for(recording_->path, config_.sample_rate, recording_->channels)) {
            continue;
        }
        auto take_path = dir / (found.take_stem + ".recovered.wav");
        auto capture = CaptureFile::open(found.path, found.channels);
        auto written = capture ? capture->write_take(take_path, found.sample_rate, 0, 0)
                               : std::expected<void, AudioError>(std::unexpected(capture.error()));
        if (!written) {
            log("[recording] could not recover the interrupted capture {}: {}", found.path.string(),
                written.error().to_string());
            continue;
        }
        log("[recording] recovered an interrupted capture as {}", take_path.string());
        recovered.push_back(std::move(take_path));
    }
    return recovered;
}

// Latency.

void AudioEngine::set_manual_latency_offset(int64_t frames) {
    manual_latency_offset_ = frames;
    update_latency_compensation();
}

void AudioEngine::update_latency_compensation() {
    // The output direction is queried (and logged by the query) but not compensated.
    uint64_t device_in =
        backend_->query_device_latency_by_name(input_device_, output_device_, config_.sample_rate).input_frames;
    uint64_t base = config_.buffer_size + device_in;
    if (manual_latency_offset_ >= 0) {
        compensation_frames_ = base + static_cast<uint64_t>(manual_latency_offset_);
    } else {
        uint64_t reduction = static_cast<uint64_t>(-(manual_latency_offset_ + 1)) + 1;  // |offset| without overflow
        compensation_frames_ = reduction > base ? 0 : base - reduction;
    }
    log("[engine] latency: device_in={} buffer={} manual={} total={} frames ({:.1f}ms)", device_in,
        config_.buffer_size, manual_latency_offset_, compensation_frames_,
        static_cast<double>(compensation_frames_) / config_.sample_rate * 1000.0);
}

}  // namespace vorlane
