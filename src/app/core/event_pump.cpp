/*
 * Runs one background thread that, on each tick, copies new failures, metering, position and play
 * state out of the engine under its lock and emits them through the sink once the lock is
 * released. A generation counter ties each thread to the start call that made it: end_running
 * bumps the counter, wakes the sleeping thread and joins it, so a superseded thread emits nothing
 * more. The thread also ends when the polling flag is cleared, the engine is missing or its lock
 * is poisoned, or nothing plays or is monitored.
 */
#include "app/core/event_pump.hpp"

#include <system_error>

#include "app/json/json_float.hpp"
#include "base/log.hpp"

namespace vorlane {

// Track meters keep the order given, and each peak is written as a shortest-form f32; rec_peaks
// follow as a plain array.
Json playhead_event(uint64_t position, bool playing, const std::vector<TrackMeter>& meters,
                    const std::vector<float>& rec_peaks) {
    Json track_meters = Json::array();
    for (const auto& meter : meters) {
        Json entry = Json::object();
        entry["track_id"] = meter.track_id.to_string();
        entry["peak_l"] = f32_json(meter.peak_l);
        entry["peak_r"] = f32_json(meter.peak_r);
        track_meters.push_back(std::move(entry));
    }
    Json event = Json::object();
    event["position_frames"] = position;
    event["playing"] = playing;
    event["track_meters"] = std::move(track_meters);
    event["rec_peaks"] = f32_array_json(rec_peaks);
    return event;
}

EventPump::~EventPump() { end_running(); }

void EventPump::end_running() {
    // Bumping first makes the running thread's generation stale, so its loop check, its post-read
    // check and wait_tick all report it superseded.
    generation_.fetch_add(1);
    {
        std::lock_guard lock(wake_mutex_);  // a pump between its check and its wait sees the change
    }
    wake_.notify_all();
    // The join waits for run to return, and run takes the engine lock each tick, so a caller
    // holding that lock here would never return.
    if (thread_.joinable()) thread_.join();
}

void EventPump::start(std::shared_ptr<EngineSlot> engine, std::shared_ptr<std::atomic<bool>> polling,
                      EventSink& sink) {
    std::lock_guard lock(start_mutex_);
    end_running();
    polling->store(true);
    // This is read after end_running, so the new thread carries the current generation and only a
    // later end_running supersedes it.
    uint64_t generation = generation_.load();
    try {
        thread_ = std::thread([this, generation, engine = std::move(engine), polling, &sink]() mutable {
            run(generation, std::move(engine), std::move(polling), sink);
        });
    } catch (const std::system_error& e) {
        log("[playhead] failed to start polling thread: {}", e.what());
        polling->store(false);
    }
}

bool EventPump::wait_tick(uint64_t generation) {
    std::unique_lock lock(wake_mutex_);
    // The predicate ends the wait early only on a generation change, and spurious wakes wait
    // again; true means the interval ran out with the generation unchanged.
    wake_.wait_for(lock, kPumpInterval, [&] { return generation_.load() != generation; });
    return generation_.load() == generation;
}

void EventPump::run(uint64_t generation, std::shared_ptr<EngineSlot> engine,
                    std::shared_ptr<std::atomic<bool>> polling, EventSink& sink) {
    log("[playhead] polling thread started");
    // tick counts passes, so diagnostics are read on ticks 0, 30, 60 and so on.
    for (uint64_t tick = 0; polling->load() && generation_.load() == generation; ++tick) {
        MeteringSnapshot meters;
        std::vector<AudioError> failures;
        std::optional<StreamDiagnostics> diagnostics;
        uint64_t position = 0;
        bool playing = false;
        {
            auto lock = engine->lock();
            if (!lock) {
                log("[playhead] engine mutex poisoned: {}, exiting", kPoisonedLockText);
                break;
            }
            if (!**lock) {
                log("[playhead] engine is None, exiting");
                break;
            }
            AudioEngine& e = ***lock;
            while (auto failure = e.take_new_failure()) failures.push_back(std::move(*failure));
            meters = e.take_metering();
            if (tick % kDiagnosticsEveryTicks == 0) diagnostics = e.stream_diagnostics();
            position = e.position();
            playing = e.is_playing();
        }
        if (diagnostics && diagnostics->mixed != 0) {
            log("[playhead] stream_mixed={} stream_peak={:.4f}", diagnostics->mixed, diagnostics->peak);
        }
        bool monitoring = false;
        // Monitoring is read under a second, separate lock; if the engine is gone by then, it
        // stays false.
        if (auto lock = engine->lock(); lock && **lock) monitoring = (**lock)->is_monitoring();

        if (generation_.load() != generation) break;  // superseded while reading
        for (const auto& failure : failures) {
            log("[playhead] {}: {}", kAudioDeviceErrorEvent, failure.to_string());
            sink.emit(kAudioDeviceErrorEvent, Json{{"reason", failure.to_string()}});
        }
        sink.emit("transport-position", playhead_event(position, playing, meters.track_meters, meters.rec_peaks));
        // With neither playing nor monitoring, a second event follows with zeroed track peaks and
        // empty rec_peaks. Polling is then cleared and the thread ends without waiting.
        if (!playing && !monitoring) {
            // So the interface's meters fall to zero.
            for (auto& meter : meters.track_meters) meter.peak_l = meter.peak_r = 0.0f;
            sink.emit("transport-position", playhead_event(position, false, meters.track_meters, {}));
            polling->store(false);
            break;
        }
        if (!wait_tick(generation)) break;
    }
    log("[playhead] polling thread ended");
}

}  // namespace vorlane
