/*
 * Keeps the list of armed tracks and decides, after each change to arming, monitoring, talkback or
 * recording, whether an input stream should be open and on which callback. A monitoring stream
 * serves the first armed track that monitors its input, or only the talkback tap. A recording
 * stream serves every captured track. Gains are shared atomics, so trim changes reach a running
 * callback without reopening it. The monitor ring's reading end is published to the mixer only
 * after an open succeeds.
 */
#include "audio/engine/input_path.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace vorlane {

InputPath::InputPath(AudioBackend& backend, EngineConfig config, std::shared_ptr<TransportState> transport,
                     std::shared_ptr<MixShared> mix, TrackTable& tracks, OutputStream& output)
    : backend_(backend),
      config_(config),
      transport_(std::move(transport)),
      mix_(std::move(mix)),
      tracks_(tracks),
      output_(output) {}

bool InputPath::is_armed(const Uuid& id) const { return std::ranges::find(armed_, id) != armed_.end(); }

void InputPath::set_trim(const Uuid& id, float trim_db) {
    // Trims are held between -6 and +12 dB; a request of 20 is stored as 12, a linear gain of
    // about 3.98.
    float trim = std::clamp(trim_db, -6.0f, 12.0f);
    tracks_.slot_or_placeholder(id).input_trim_db = trim;
    // The monitoring gain changes only when that stream serves this track; every recording gain of
    // the track changes too.
    if (input_gain_ && input_for_ == id) input_gain_->store(trim_gain(trim), std::memory_order_relaxed);
    for (const auto& [track, gain] : recording_gains_) {
        if (track == id) gain->store(trim_gain(trim), std::memory_order_relaxed);
    }
}

void InputPath::set_assignment(const Uuid& id, InputAssignment assignment) {
    tracks_.slot_or_placeholder(id).input_assignment = assignment;
    // During a recording the stream keeps the routing it took when the recording began.
    if (input_open_ && input_for_ == id && !transport_->recording.load(std::memory_order_acquire)) {
        // Reopened with the new routing if monitoring is still wanted.
        close_input_stream();
        update_monitor_state();
    }
}

void InputPath::set_monitor(const Uuid& id, bool enabled) {
    tracks_.slot_or_placeholder(id).input_monitor = enabled;
    tracks_.push_settings(id);
    update_monitor_state();
}

void InputPath::arm(const Uuid& id) {
    if (!is_armed(id)) armed_.push_back(id);
    update_monitor_state();
}

void InputPath::disarm(const Uuid& id) {
    std::erase(armed_, id);
    update_monitor_state();
}

void InputPath::update_monitor_state() {
    // The first armed track found that monitors its input decides, and then the loop ends.
    for (const Uuid& id : armed_) {
        const TrackSlot* slot = tracks_.find(id);
        if (slot == nullptr || !slot->input_monitor) continue;
        transport_->monitoring.store(true, std::memory_order_release);
        // A stream opened for the talkback microphone alone routes nothing: it gives way.
        if (input_open_ && !input_for_ && !transport_->recording.load(std::memory_order_acquire)) close_input_stream();
        if (!input_open_) {
            if (auto opened = ensure_input_stream(); !opened) {
                log("[engine] failed to open input stream for monitoring: {}", opened.error().to_string());
            }
        }
        return;
    }
    // No armed track monitors: a talkback tap keeps or opens the stream; otherwise an idle stream
    // closes unless a recording holds it.
    transport_->monitoring.store(false, std::memory_order_release);
    if (talkback_tap_) {
        if (auto opened = ensure_input_stream(); !opened) {
            log("[engine] failed to open input stream for talkback: {}", opened.error().to_string());
        }
        return;
    }
    if (!input_open_ || transport_->recording.load(std::memory_order_acquire)) return;
    log("[engine] closing idle input stream");
    close_input_stream();
    (void)tracks_.take_meters();  // the input peaks they showed are gone with the stream
}

std::expected<void, AudioError> InputPath::ensure_input_stream() {
    // The input heard is that of the first armed track that monitors it.
    auto monitored = std::ranges::find_if(armed_, [&](const Uuid& id) {
        const TrackSlot* slot = tracks_.find(id);
        return slot != nullptr && slot->input_monitor;
    });
    // An already open stream is kept as it is, even when a different track would now be chosen.
    if (input_open_ || (monitored == armed_.end() && !talkback_tap_)) return {};
    uint16_t native = backend_.input_channel_count();
    InputAssignment assignment = InputNone{};
    if (monitored != armed_.end()) {
        const TrackSlot& slot = *tracks_.find(*monitored);
        assignment = slot.input_assignment;
        input_gain_ = std::make_shared<std::atomic<float>>(trim_gain(slot.input_trim_db));
        input_for_ = *monitored;
        log("[engine] opening input stream for monitoring (native_ch={}, routed_ch={})", native,
            routed_channels(assignment));
    } else {
        // Only the talkback microphone listens: nothing is routed to the output.
        input_gain_ = std::make_shared<std::atomic<float>>(1.0f);
        input_for_.reset();
        log("[engine] opening input stream for talkback (native_ch={})", native);
    }
    // The output stream is started before the input opens; if that fails, the failure is returned
    // and nothing is opened.
    if (auto started = output_.start(); !started) return started;
    auto [monitor, feed] = make_spsc_ring(kMonitorBufferCap);
    auto opened =
        backend_.open_input_stream(config_, MonitorInput(assignment, input_gain_, mix_, std::move(monitor)));
    if (!opened) return opened;
    // The mixer sees the new feed only after the open succeeded; a failed open discards the ring
    // pair.
    mix_->monitor.publish(std::make_shared<MonitorFeed>(MonitorFeed{std::move(feed)}));
    input_open_ = true;
    return {};
}

void InputPath::close_input_stream() {
    backend_.close_input_stream();
    input_open_ = false;
    // Publishing nothing detaches the mixer from the old feed.
    mix_->monitor.publish(nullptr);
}

std::expected<void, AudioError> InputPath::open_for_recording(std::vector<Capture> captures, RingProducer rec_peaks) {
    std::vector<RecordTarget> targets;
    std::vector<std::pair<Uuid, InputGain>> gains;
    targets.reserve(captures.size());
    for (Capture& capture : captures) {
        const TrackSlot& slot = tracks_.slot_or_placeholder(capture.track);
        auto gain = std::make_shared<std::atomic<float>>(trim_gain(slot.input_trim_db));
        gains.emplace_back(capture.track, gain);
        targets.push_back(RecordTarget{slot.input_assignment, std::move(gain), std::move(capture.ring)});
    }
    auto [monitor, feed] = make_spsc_ring(kMonitorBufferCap);
    auto opened = backend_.open_input_stream(
        config_, RecordInput(std::move(targets), mix_, std::move(monitor), std::move(rec_peaks)));
    if (!opened) return opened;
    mix_->monitor.publish(std::make_shared<MonitorFeed>(MonitorFeed{std::move(feed)}));
    // The new gains replace the old ones only on success. Clearing input_for_ keeps set_trim and
    // set_assignment away from the monitoring gain and routing while the recording stream runs.
    recording_gains_ = std::move(gains);
    input_for_.reset();
    input_open_ = true;
    return {};
}

void InputPath::reopen_monitoring() {
    // Only a monitoring or talkback stream is reopened; with no stream open, nothing is started.
    if (!input_open_ || transport_->recording.load(std::memory_order_acquire)) return;
    close_input_stream();
    update_monitor_state();
}

void InputPath::end_recording() {
    recording_gains_.clear();
    // Checked before closing, since the recording's stream gives way either way.
    bool monitored = std::any_of(armed_.begin(), armed_.end(), [&](const Uuid& id) {
        const TrackSlot* slot = tracks_.find(id);
        return slot != nullptr && slot->input_monitor;
    });
    close_input_stream();
    // Monitoring, and the talkback microphone, resume on the plain monitoring callback.
    if (monitored || talkback_tap_) (void)ensure_input_stream();
}

void InputPath::set_talkback_tap(bool wanted) {
    talkback_tap_ = wanted;
    if (transport_->recording.load(std::memory_order_acquire)) return;  // the recording's stream feeds it
    update_monitor_state();
}

}  // namespace vorlane
