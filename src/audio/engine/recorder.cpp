#include "audio/engine/recorder.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "audio/engine/capture_file.hpp"
#include "audio/engine/input_callbacks.hpp"
#include "audio/engine/recording_drain.hpp"
#include "audio/engine/take_alignment.hpp"
#include "base/log.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {

Recorder::Recorder(AudioBackend& backend, EngineConfig config, std::shared_ptr<TransportState> transport,
                   std::shared_ptr<MixShared> mix, RingProducer rec_peaks, TrackTable& tracks, InputPath& input,
                   LatencyCompensation& latency)
    : backend_(backend),
      config_(config),
      transport_(std::move(transport)),
      mix_(std::move(mix)),
      rec_peaks_(std::move(rec_peaks)),
      tracks_(tracks),
      input_(input),
      latency_(latency),
      dir_(std::filesystem::temp_directory_path() / "vorlane_recordings") {}

Recorder::~Recorder() = default;

void Recorder::release_tracks(const std::vector<TrackCapture>& captures, bool drop_placeholders) {
    for (const TrackCapture& capture : captures) {
        if (drop_placeholders && !capture.had_slot) {
            tracks_.drop_placeholder(capture.track);
        } else if (TrackSlot* slot = tracks_.find(capture.track)) {
            slot->recording = false;
            tracks_.push_settings(capture.track);
        }
    }
}

std::expected<std::vector<RecordingTake>, AudioError> Recorder::start() {
    // A second start would orphan the running drains and their takes.
    if (recording_) return std::unexpected(AudioError::other("already recording"));
    if (input_.armed().empty()) return std::unexpected(AudioError::other("no track armed"));

    std::vector<TrackCapture> captures;
    // Every step below that fails leaves the engine as it found it: the drains made so far
    // stop with their (empty) capture files, and the tracks get their state back.
    auto undo = [&] {
        for (TrackCapture& capture : captures) {
            if (!capture.drain) continue;
            if (auto file = capture.drain->finish()) file->remove();
        }
        release_tracks(captures, true);
    };

    std::error_code dir_error;
    std::filesystem::create_directories(dir_, dir_error);
    if (dir_error) {
        return std::unexpected(AudioError::other(fmt::format("failed to create recording dir: {}", dir_error.message())));
    }
    uint16_t native = backend_.input_channel_count();
    std::vector<InputPath::Capture> rings;
    for (const Uuid& track : input_.armed()) {
        const bool had_slot = tracks_.find(track) != nullptr;
        TrackSlot& slot = tracks_.slot_or_placeholder(track);
        slot.recording = true;
        tracks_.push_settings(track);
        const Uuid take = Uuid::new_v4();
        const uint16_t rec_channels = recorded_channels(slot.input_assignment);
        captures.push_back(TrackCapture{take, track, had_slot, dir_ / (take.to_string() + ".wav"), rec_channels, nullptr});
        log("[recording] track={} native_channels={}, rec_channels={}, assignment={}", track.to_string(), native,
            rec_channels, to_string(slot.input_assignment));

        // Four seconds of input, which the drain empties far faster than it fills.
        auto [producer, consumer] = make_spsc_ring(size_t{config_.sample_rate} * rec_channels * 4);
        TrackCapture& capture = captures.back();
        auto file = CaptureFile::create(capture_path_for(capture.path, config_.sample_rate, rec_channels), rec_channels);
        if (!file) {
            undo();
            return std::unexpected(std::move(file.error()));
        }
        auto drain = RecordingDrain::start(std::move(consumer), std::move(*file));
        if (!drain) {
            undo();
            return std::unexpected(std::move(drain.error()));
        }
        capture.drain = std::move(*drain);
        rings.push_back(InputPath::Capture{track, std::move(producer)});
    }
    if (auto opened = input_.open_for_recording(std::move(rings), rec_peaks_); !opened) {
        // Nothing was captured: the empty capture files go with their drains.
        undo();
        return std::unexpected(std::move(opened.error()));
    }

    uint64_t count_in = mix_->click.generator().count_in_length();
    uint64_t position = transport_->position.load(std::memory_order_acquire);
    rec_start_ = position;
    bool open_now = true;
    uint64_t punch_in = transport_->punch_in.load(std::memory_order_acquire);
    uint64_t punch_out = transport_->punch_out.load(std::memory_order_acquire);
    if (transport_->punch_enabled.load(std::memory_order_acquire) && punch_in < punch_out) {
        open_now = position >= punch_in && position < punch_out;
        // Capture begins at the punch-in when it waits for it; a start inside the region
        // captures from where it starts.
        if (!open_now) rec_start_ = punch_in;
    }
    // A capture that does not wait for the punch-in begins with the first playing buffer,
    // after the count-in if there is one, so both start on the same footing.
    bool capture_on_request = open_now;
    mix_->capture_gate.store(false, std::memory_order_release);
    transport_->capture_requested.store(capture_on_request, std::memory_order_release);
    transport_->count_in_remaining.store(count_in, std::memory_order_release);
    transport_->recording.store(true, std::memory_order_release);
    transport_->playing.store(true, std::memory_order_release);
    std::vector<RecordingTake> started;
    for (const TrackCapture& capture : captures) started.push_back(RecordingTake{capture.take, capture.track});
    recording_ = ActiveRecording{std::move(captures), capture_on_request};
    return started;
}

std::expected<std::vector<RecordingResult>, AudioError> Recorder::stop() {
    if (!recording_) return std::unexpected(AudioError::other(kNotRecordingText));
    ActiveRecording active = std::move(*recording_);
    recording_.reset();

    transport_->recording.store(false, std::memory_order_release);
    // A request no buffer has claimed yet is withdrawn; a claimed one began the capture at
    // the claiming buffer's frame.
    if (active.capture_on_request && !transport_->capture_requested.exchange(false, std::memory_order_acq_rel)) {
        rec_start_ = transport_->capture_start.load(std::memory_order_relaxed);
    }
    mix_->capture_gate.store(false, std::memory_order_release);

    // The tracks and the input go back to their idle state whether or not the takes can
    // be written.
    release_tracks(active.captures, false);
    input_.end_recording();

    latency_.update();
    const uint64_t compensation = latency_.frames();
    std::vector<RecordingResult> written;
    std::optional<AudioError> first_error;
    for (TrackCapture& capture : active.captures) {
        auto take = write_take(capture, compensation);
        if (take) {
            written.push_back(std::move(*take));
            continue;
        }
        log("[recording] no take for track {}: {}", capture.track.to_string(), take.error().to_string());
        if (!first_error) first_error = std::move(take.error());
    }
    if (written.empty()) return std::unexpected(std::move(*first_error));
    return written;
}

std::expected<RecordingResult, AudioError> Recorder::write_take(TrackCapture& active, uint64_t compensation) {
    auto capture = active.drain->finish();
    const std::optional<AudioError> failed_write = active.drain->failure();
    if (!capture) return std::unexpected(std::move(capture.error()));

    uint32_t bpm = mix_->click.bpm.load(std::memory_order_relaxed);
    TakeAlignment alignment =
        align_take(rec_start_, frames_per_beat(config_.sample_rate, bpm), compensation, capture->frames());
    if (alignment.duration == 0 && capture->frames() > 0) {
        // Every captured frame lies before the take's first one (a latency offset larger
        // than the recording): a take written now would throw them all away.
        log("[recording] {} captured frames all fall before the take's start (trim {}); the capture stays in {}",
            capture->frames(), alignment.head_trim, capture->path().string());
        return std::unexpected(AudioError::other(kEmptyAfterTrimText));
    }
    if (auto done = capture->write_take(active.path, config_.sample_rate, alignment.head_trim, alignment.head_pad);
        !done) {
        if (!failed_write) return std::unexpected(std::move(done.error()));
        // The full disk that stopped the capture usually refuses the take too; the capture
        // failure is what the musician needs to hear about.
        log("[recording] the take captured before the failure could not be written: {}; its capture stays in {}",
            done.error().to_string(), capture->path().string());
        return std::unexpected(*failed_write);
    }
    log("[engine] recording: track={} rec_start={} compensation={} beat_adjust={} snapped=beat{} trim={} final={}",
        active.track.to_string(), rec_start_, compensation, alignment.beat_adjust, alignment.beat + 1,
        alignment.head_trim, alignment.duration);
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
        .capture_error = failed_write ? std::optional(failed_write->to_string()) : std::nullopt,
        .captured_frames = capture->frames(),
    };
}

std::optional<AudioError> Recorder::capture_failure() const {
    if (!recording_) return std::nullopt;
    for (const TrackCapture& capture : recording_->captures) {
        if (auto failure = capture.drain->failure()) return failure;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> Recorder::recover_interrupted_captures(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> recovered;
    for (const FoundCapture& found : find_captures(dir)) {
        if (recording_ && std::ranges::any_of(recording_->captures, [&](const TrackCapture& capture) {
                return found.path == capture_path_for(capture.path, config_.sample_rate, capture.channels);
            })) {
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

}  // namespace vorlane
