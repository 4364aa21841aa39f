// The input path: which tracks are armed and monitor their input, and the input stream
// that serves them, opened and closed as monitoring and recording need it, with its gain.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "audio/codec/audio_error.hpp"
#include "audio/device/audio_backend.hpp"
#include "audio/device/engine_config.hpp"
#include "audio/device/input_assignment.hpp"
#include "audio/engine/input_callbacks.hpp"
#include "audio/engine/mix_state.hpp"
#include "audio/engine/output_stream.hpp"
#include "audio/engine/track_table.hpp"
#include "audio/engine/transport.hpp"
#include "base/spsc_ring.hpp"
#include "base/uuid.hpp"

namespace vorlane {

class InputPath {
public:
    InputPath(AudioBackend& backend, EngineConfig config, std::shared_ptr<TransportState> transport,
              std::shared_ptr<MixShared> mix, TrackTable& tracks, OutputStream& output);

    // Settings create a placeholder slot for a track that has no audio yet. A trim reaches
    // the open input stream when it is the trim of the track the stream serves.
    void set_trim(const Uuid& id, float trim_db);
    void set_assignment(const Uuid& id, InputAssignment assignment);
    void set_monitor(const Uuid& id, bool enabled);
    void arm(const Uuid& id);
    void disarm(const Uuid& id);
    // Drops an unloaded track from the armed tracks, leaving the stream as it is.
    void forget(const Uuid& id) { std::erase(armed_, id); }
    bool is_armed(const Uuid& id) const;
    // In the order they were armed; a recording records them all, and the first one's peaks.
    const std::vector<Uuid>& armed() const { return armed_; }

    // One track a recording captures, into its ring.
    struct Capture {
        Uuid track;
        RingProducer ring;
    };
    // Opens the input stream on the recording callback for `captures`, each with a fresh
    // gain at its track's trim. A failed open leaves the running stream and its gains as
    // they were.
    std::expected<void, AudioError> open_for_recording(std::vector<Capture> captures, RingProducer rec_peaks);
    // Closes the recording's stream; monitoring resumes on the plain monitoring callback
    // when an armed track monitors its input.
    void end_recording();
    // Whether the talkback microphone is taken from this stream: then it stays open even with
    // nothing to monitor or record.
    void set_talkback_tap(bool wanted);
    // Opens the monitoring stream anew, as after the output moved to another device (an
    // input riding on the old output stream stopped with it). A recording's stream stays.
    void reopen_monitoring();

private:
    // Opens or closes the input stream after arming or monitoring changed.
    void update_monitor_state();
    // Opens a monitoring input stream for the first armed track that monitors its input,
    // unless one is open.
    std::expected<void, AudioError> ensure_input_stream();
    void close_input_stream();

    AudioBackend& backend_;
    EngineConfig config_;
    std::shared_ptr<TransportState> transport_;
    std::shared_ptr<MixShared> mix_;
    TrackTable& tracks_;
    OutputStream& output_;
    std::vector<Uuid> armed_;
    InputGain input_gain_;           // the monitoring stream's gain; none before the first
    std::optional<Uuid> input_for_;  // the track whose routing and trim the monitoring stream uses
    // The recording stream's gain of each track it captures; empty when none records.
    std::vector<std::pair<Uuid, InputGain>> recording_gains_;
    bool input_open_ = false;
    bool talkback_tap_ = false;
};

}  // namespace vorlane
