#include "audio/engine/input_path.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace vorlane {

InputPath::InputPath(AudioBackend& backend, EngineConfig config, std::shared_ptr<TransportState> transport,
                     std::shared_ptr<Guarded<MixState>> mix, std::shared_ptr<Guarded<MeteringData>> metering,
                     TrackTable& tracks, OutputStream& output)
    : backend_(backend),
      config_(config),
      transport_(std::move(transport)),
      mix_(std::move(mix)),
      metering_(std::move(metering)),
      tracks_(tracks),
      output_(output) {}

void InputPath::set_trim(const Uuid& id, float trim_db) {
    float trim = std::clamp(trim_db, -6.0f, 12.0f);
    tracks_.slot_or_placeholder(id).input_trim_db = trim;
    tracks_.sync_to_mixer();
    // The open stream takes the trim of whichever track was set last.
    if (input_gain_) input_gain_->store(trim_gain(trim), std::memory_order_relaxed);
}

void InputPath::set_assignment(const Uuid& id, InputAssignment assignment) {
    tracks_.slot_or_placeholder(id).input_assignment = assignment;
    if (input_open_ && !transport_->recording.load(std::memory_order_acquire)) {
        // Reopened with the new routing if monitoring is still wanted.
        close_input_stream();
        update_monitor_state();
    }
}

void InputPath::set_monitor(const Uuid& id, bool enabled) {
    tracks_.slot_or_placeholder(id).input_monitor = enabled;
    tracks_.sync_to_mixer();
    update_monitor_state();
}

void InputPath::arm(const Uuid& id) {
    armed_.insert(id);
    update_monitor_state();
}

void InputPath::disarm(const Uuid& id) {
    armed_.erase(id);
    update_monitor_state();
}

void InputPath::update_monitor_state() {
    for (const Uuid& id : armed_) {
        const TrackSlot* slot = tracks_.find(id);
        if (slot == nullptr || !slot->input_monitor) continue;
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

std::expected<void, AudioError> InputPath::ensure_input_stream() {
    if (input_open_ || armed_.empty()) return {};
    const TrackSlot& slot = tracks_.slot_or_placeholder(*armed_.begin());
    uint16_t native = backend_.input_channel_count();
    InputAssignment assignment = slot.input_assignment;
    input_gain_ = std::make_shared<std::atomic<float>>(trim_gain(slot.input_trim_db));
    with_mix(*mix_, [&](MixState& m) {
        m.monitor_channels = routed_channels(assignment);
        m.monitor_buffer.clear();
    });
    log("[engine] opening input stream for monitoring (native_ch={}, routed_ch={})", native,
        routed_channels(assignment));
    if (auto started = output_.start(); !started) return started;
    auto opened = backend_.open_input_stream(config_, MonitorInput(assignment, input_gain_, mix_));
    if (!opened) return opened;
    input_open_ = true;
    return {};
}

void InputPath::close_input_stream() {
    backend_.close_input_stream();
    input_open_ = false;
}

std::expected<void, AudioError> InputPath::open_for_recording(InputAssignment assignment, float trim_db,
                                                              RingProducer ring,
                                                              std::shared_ptr<std::atomic<bool>> capture_gate,
                                                              std::shared_ptr<Guarded<std::vector<float>>> rec_peaks) {
    InputGain previous_gain = input_gain_;
    input_gain_ = std::make_shared<std::atomic<float>>(trim_gain(trim_db));
    auto opened = backend_.open_input_stream(
        config_, RecordInput(assignment, input_gain_, mix_, std::move(capture_gate), std::move(ring),
                             std::move(rec_peaks)));
    if (!opened) {
        input_gain_ = std::move(previous_gain);
        return opened;
    }
    input_open_ = true;
    return {};
}

void InputPath::end_recording() {
    bool monitored = std::any_of(armed_.begin(), armed_.end(), [&](const Uuid& id) {
        const TrackSlot* slot = tracks_.find(id);
        return slot != nullptr && slot->input_monitor;
    });
    close_input_stream();
    if (monitored) (void)ensure_input_stream();  // monitoring resumes on the plain monitoring callback
}

}  // namespace vorlane
