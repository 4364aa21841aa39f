// The recorder: captures a take from every armed track into the recording folder in one
// pass, writes them aligned to the timeline when it stops (all with the same start), and
// recovers the takes of captures that recordings which never stopped left behind.
#pragma once

#include <atomic>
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
#include "audio/engine/input_path.hpp"
#include "audio/engine/latency.hpp"
#include "audio/engine/mix_state.hpp"
#include "audio/engine/track_table.hpp"
#include "audio/engine/transport.hpp"
#include "base/spsc_ring.hpp"
#include "base/uuid.hpp"

namespace vorlane {

class RecordingDrain;

// The stop's answer when the latency trim would leave a take without a frame of what was
// captured; the capture then stays for `recover_interrupted_captures`.
inline constexpr const char* kNotRecordingText = "not recording";
inline constexpr const char* kEmptyAfterTrimText = "take would be empty after the latency trim; the capture is kept";

// One take a recording started: the track it records and the take's id.
struct RecordingTake {
    Uuid take_id;
    Uuid track_id;
    bool operator==(const RecordingTake&) const = default;
};

// What a finished recording produced for one track.
struct RecordingResult {
    bool loop_active = false;  // the loop was on, with start < end, when the recording stopped
    uint64_t loop_start = 0;
    uint64_t loop_end = 0;
    std::string wav_path;
    Uuid take_id;
    Uuid track_id;
    uint64_t duration_frames = 0;
    uint64_t start_frame = 0;  // a beat position
    uint16_t channels = 0;     // channels of the take file (1 or 2)
    // Why the capture ended before the stop (see `Recorder::capture_failure`); the take
    // holds what was captured until then, `captured_frames` in all.
    std::optional<std::string> capture_error;
    uint64_t captured_frames = 0;
};

class Recorder {
public:
    // `rec_peaks` is the producer end of the recording-peaks ring, handed to each
    // recording's input callback in turn.
    Recorder(AudioBackend& backend, EngineConfig config, std::shared_ptr<TransportState> transport,
             std::shared_ptr<MixShared> mix, RingProducer rec_peaks, TrackTable& tracks, InputPath& input,
             LatencyCompensation& latency);
    // A recording still running is abandoned: its drain stops and its capture file stays,
    // for `recover_interrupted_captures`.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void set_dir(std::filesystem::path path) { dir_ = std::move(path); }
    // From `start` until `stop`, punch-out or not.
    bool active() const { return recording_.has_value(); }
    const std::filesystem::path& dir() const { return dir_; }

    // Starts a take for every armed track, in the order they were armed. A start that
    // fails leaves no trace: no recording flag, no thread, no file.
    std::expected<std::vector<RecordingTake>, AudioError> start();
    // Ends the capture and writes the takes, aligned to the timeline; see `align_take`.
    // After a capture failure a take holds what was captured before it and carries the
    // failure's text; when even that take cannot be written, its capture file stays for
    // `recover_interrupted_captures`. A capture the alignment would trim away entirely
    // stays too (`kEmptyAfterTrimText`). The answer lists the takes written, in arming
    // order; it is an error only when none could be, the first track's error.
    std::expected<std::vector<RecordingResult>, AudioError> stop();
    // The failed write that stopped the running recording's capture, seen as soon as it
    // happens; none when capture goes on or nothing is recording. Never waits.
    std::optional<AudioError> capture_failure() const;
    // Writes a take for every capture in `dir` that no running recording owns (left by a
    // recording the application never stopped) as "{take id}.recovered.wav", as captured:
    // no alignment, the rate and channels its name gives. A capture whose take cannot be
    // written stays. Returns the files written.
    std::vector<std::filesystem::path> recover_interrupted_captures(const std::filesystem::path& dir);

private:
    // One track's take being recorded.
    struct TrackCapture {
        Uuid take;
        Uuid track;
        bool had_slot = false;  // a placeholder slot made for the recording goes with a failed start
        std::filesystem::path path;
        uint16_t channels = 1;
        std::unique_ptr<RecordingDrain> drain;
    };
    // The takes being recorded, from `start` until `stop`.
    struct ActiveRecording {
        std::vector<TrackCapture> captures;
        bool capture_on_request = false;  // the output callback opens the gate and sets `rec_start_`
    };

    // Writes one track's take from its finished capture.
    std::expected<RecordingResult, AudioError> write_take(TrackCapture& capture, uint64_t compensation);
    // Gives the tracks of `captures` back their idle state; placeholders made for them go.
    void release_tracks(const std::vector<TrackCapture>& captures, bool drop_placeholders);

    AudioBackend& backend_;
    EngineConfig config_;
    std::shared_ptr<TransportState> transport_;
    std::shared_ptr<MixShared> mix_;
    RingProducer rec_peaks_;
    TrackTable& tracks_;
    InputPath& input_;
    LatencyCompensation& latency_;
    std::filesystem::path dir_;
    std::optional<ActiveRecording> recording_;
    uint64_t rec_start_ = 0;
};

}  // namespace vorlane
