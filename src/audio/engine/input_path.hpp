// The input path: which tracks are armed and monitor their input, and the input stream
// that serves them, opened and closed as monitoring and recording need it, with its gain.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <set>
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
#include "base/guarded.hpp"
#include "base/spsc_ring.hpp"
#include "base/uuid.hpp"

namespace vorlane {

class InputPath {
public:
    InputPath(AudioBackend& backend, EngineConfig config, std::shared_ptr<TransportState> transport,
              std::shared_ptr<Guarded<MixState>> mix, std::shared_ptr<Guarded<MeteringData>> metering,
              TrackTable& tracks, OutputStream& output);

    // Settings create a placeholder slot for a track that has no audio yet.
    void set_trim(const Uuid& id, float trim_db);
    void set_assignment(const Uuid& id, InputAssignment assignment);
    void set_monitor(const Uuid& id, bool enabled);
    void arm(const Uuid& id);
    void disarm(const Uuid& id);
    // Drops an unloaded track from the armed set, leaving the stream as it is.
    void forget(const Uuid& id) { armed_.erase(id); }
    bool is_armed(const Uuid& id) const { return armed_.contains(id); }
    // In id order; a recording takes the first.
    const std::set<Uuid>& armed() const { return armed_; }

    // Opens the input stream on the recording callback with a fresh gain at `trim_db`. A
    // failed open leaves the running stream and its gain as they were.
    std::expected<void, AudioError> open_for_recording(InputAssignment assignment, float trim_db, RingProducer ring,
                                                       std::shared_ptr<std::atomic<bool>> capture_gate,
                                                       std::shared_ptr<Guarded<std::vector<float>>> rec_peaks);
    // Closes the recording's stream; monitoring resumes on the plain monitoring callback
    // when an armed track monitors its input.
    void end_recording();

private:
    // Opens or closes the input stream after arming or monitoring changed.
    void update_monitor_state();
    // Opens a monitoring input stream for the first armed track unless one is open.
    std::expected<void, AudioError> ensure_input_stream();
    void close_input_stream();

    AudioBackend& backend_;
    EngineConfig config_;
    std::shared_ptr<TransportState> transport_;
    std::shared_ptr<Guarded<MixState>> mix_;
    std::shared_ptr<Guarded<MeteringData>> metering_;
    TrackTable& tracks_;
    OutputStream& output_;
    std::set<Uuid> armed_;
    InputGain input_gain_;  // the open input stream's gain; none before the first
    bool input_open_ = false;
};

}  // namespace vorlane
