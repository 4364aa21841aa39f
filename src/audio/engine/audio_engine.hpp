// The audio engine: the single object through which the application drives audio.
//
// It owns the device backend and the parts that do the work: the track table (with the
// disk thread), the output stream, the input path, the recorder and the latency
// compensation. It shares two things with the audio callbacks, neither behind a lock: the
// transport (atomics) and the mixer state (atomics, published lists and lock-free rings).
// Every operation runs on the thread that holds the application's engine lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/codec/audio_error.hpp"
#include "audio/device/audio_backend.hpp"
#include "audio/device/engine_config.hpp"
#include "audio/device/input_assignment.hpp"
#include "audio/engine/input_path.hpp"
#include "audio/engine/latency.hpp"
#include "audio/engine/mix_state.hpp"
#include "audio/engine/mixdown.hpp"
#include "audio/engine/output_stream.hpp"
#include "audio/engine/recorder.hpp"
#include "audio/engine/track_table.hpp"
#include "audio/engine/transport.hpp"
#include "base/spsc_ring.hpp"
#include "base/uuid.hpp"

namespace vorlane {

// The meters of the latest output buffer and the recording peaks gathered since the last read.
struct MeteringSnapshot {
    std::vector<TrackMeter> track_meters;
    std::vector<float> rec_peaks;
};

struct StreamDiagnostics {
    uint64_t mixed = 0;  // received samples mixed since attach
    float peak = 0.0f;   // largest received sample since the last read
};

class AudioEngine {
public:
    // Starts the disk thread; opens no device stream.
    AudioEngine(std::unique_ptr<AudioBackend> backend, EngineConfig config);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    const EngineConfig& config() const { return config_; }

    // Tracks. Loading replaces the track's audio and keeps its mixer and input settings.
    std::expected<void, AudioError> load_track_from_file(const Uuid& id, const std::filesystem::path& path,
                                                         uint64_t start_frame);
    void unload_track(const Uuid& id);
    void update_track_path(const Uuid& id, const std::filesystem::path& path);
    // The four setters ignore a track that has no slot.
    void set_volume(const Uuid& id, float volume);
    void set_pan(const Uuid& id, float pan);
    void set_mute(const Uuid& id, bool muted);
    void set_solo(const Uuid& id, bool soloed);
    void set_master_volume(float volume);
    void set_recording_dir(std::filesystem::path path);
    const std::filesystem::path& recording_dir() const { return recorder_.dir(); }
    size_t track_count() const { return tracks_.size(); }

    // Transport. Playing needs the output stream: it opens it when it is not running (again,
    // after its device failed), and fails with the device's reason, the transport staying
    // as it was.
    std::expected<void, AudioError> play();
    void stop();
    void rewind();
    void set_position(uint64_t frame);
    uint64_t position() const;
    // False once the output stream has failed, whatever the transport was doing.
    bool is_playing() const;
    void set_loop(bool enabled, uint64_t start, uint64_t end);
    void set_punch(bool enabled, uint64_t in, uint64_t out);
    void set_stream_only(bool enabled);
    // Opens the output stream; it then stays open for the engine's life, or until its
    // device fails.
    std::expected<void, AudioError> start_output_stream();

    // The next failure not told before: the output stream's, the input stream's (each a
    // device that went away or an audio server that quit) or the running recording's
    // capture (see `capture_failure`). Each is told once. The output's stops the transport.
    std::optional<AudioError> take_new_failure();

    // Meters: the latest buffer's peaks (which this read resets to 0) and the recording peaks.
    MeteringSnapshot take_metering();

    // Live streaming attachments. The sender's ring gets each output buffer's mix (before
    // the master volume, with the live input) whole, or not at all when it has no room; the
    // receiver's ring holds received audio, interleaved like the output, which each buffer
    // plays as far as it has any.
    void attach_streaming_send_only(RingProducer send);
    void attach_streaming_recv_only(RingConsumer receive);
    void detach_streaming();
    // Reading resets the peak.
    StreamDiagnostics stream_diagnostics();

    // The talkback room's mixed voices, played after everything else whether the transport
    // is stopped, counting in or playing.
    void attach_talkback(RingConsumer voices);
    void detach_talkback();
    // The talkback microphone as channel `channel` of the engine's own input stream, which then
    // stays open; `ring` gets that channel's samples as they arrive.
    void attach_talkback_input(uint16_t channel, RingProducer ring);
    void detach_talkback_input();

    // Click and count-in.
    void set_click(bool enabled);
    void set_click_tempo(uint32_t bpm, uint8_t beats_per_bar);
    void set_click_volume(float volume);
    void set_click_count_in(uint8_t bars);
    void arm_count_in();

    // Inputs. Settings create a placeholder slot for a track that has no audio yet.
    // A device name takes effect at the next open of its direction. The output moves to its
    // new device at once when it is open (a recording keeps its streams until it stops);
    // a device that does not open leaves the output where it was, with the device's reason.
    void set_input_device(std::optional<std::string> name);
    std::expected<void, AudioError> set_output_device(std::optional<std::string> name);
    uint16_t input_channel_count();
    void set_input_trim(const Uuid& id, float trim_db);
    void set_input_assignment(const Uuid& id, InputAssignment assignment);
    void set_input_monitor(const Uuid& id, bool enabled);
    void arm_track(const Uuid& id);
    void disarm_track(const Uuid& id);
    bool is_armed(const Uuid& id) const;
    std::vector<Uuid> armed_tracks() const;
    bool is_monitoring() const;
    bool is_recording() const;

    // Recording a take from every armed track at once, in the order they were armed, into
    // the recording folder. A start that fails leaves no trace: no recording flag, no
    // thread, no file.
    std::expected<std::vector<RecordingTake>, AudioError> start_recording();
    // Ends the capture and writes the takes, aligned to the timeline with one start; see
    // `align_take`. A capture that failed gives the take captured before the failure, with
    // its text; see `Recorder::stop` for takes that cannot be written.
    std::expected<std::vector<RecordingResult>, AudioError> stop_recording();
    // Why the running recording stopped capturing (a failed write of its capture file), as
    // soon as that happened; none while it captures, or when nothing is recording.
    std::optional<AudioError> capture_failure() const { return recorder_.capture_failure(); }

    // Writes a take for every capture in `dir` that no running recording owns (left by a
    // recording the application never stopped) as "{take id}.recovered.wav", as captured:
    // no alignment, the rate and channels its name gives. A capture whose take cannot be
    // written stays. Returns the files written.
    std::vector<std::filesystem::path> recover_interrupted_captures(const std::filesystem::path& dir);

    // Latency compensation for recordings: the engine buffer, the input device's declared
    // latency and a manual offset (which may be negative).
    void set_manual_latency_offset(int64_t frames);
    void update_latency_compensation();
    uint64_t compensation_frames() const { return latency_.frames(); }
    int64_t manual_latency_offset() const { return latency_.manual_offset(); }
    // The devices last chosen; nothing means the system default.
    const std::optional<std::string>& input_device_name() const { return latency_.input_device(); }
    const std::optional<std::string>& output_device_name() const { return latency_.output_device(); }
    // Latency calibration: while a probe is set, a playing transport plays it alone (no
    // tracks, click, count-in, live input or talkback) at its timeline frames; null ends it.
    void set_latency_probe(std::shared_ptr<ProbePlayback> probe);
    // The loop and punch regions, which a calibration turns off and gives back.
    struct Regions {
        bool loop_enabled = false;
        uint64_t loop_start = 0;
        uint64_t loop_end = 0;
        bool punch_enabled = false;
        uint64_t punch_in = 0;
        uint64_t punch_out = 0;
    };
    Regions regions() const;

    // What an offline mixdown renders: every track with audio (placeholders have none) with
    // its file and settings, in the mixer's order, the master volume, the rate and the loop
    // region.
    MixdownSource mixdown_source() const;

private:
    // Declared in the order they are made: each part is handed the ones above it.
    EngineConfig config_;
    std::unique_ptr<AudioBackend> backend_;
    std::shared_ptr<TransportState> transport_ = std::make_shared<TransportState>();
    std::shared_ptr<MixShared> mix_;
    std::pair<RingProducer, RingConsumer> rec_peaks_;
    TrackTable tracks_;
    OutputStream output_;
    InputPath input_;
    LatencyCompensation latency_;
    Recorder recorder_;
    // Which failures `take_new_failure` has told; each clears once its failure is gone.
    bool output_failure_told_ = false;
    bool input_failure_told_ = false;
    bool capture_failure_told_ = false;
};

}  // namespace vorlane
