// The transport and meter event pump: while something plays or an input is monitored,
// a background thread emits "transport-position" about every 33 ms, and one final event
// with every meter at zero when it stops by itself. A device stream that stops by itself,
// or a recording whose capture fails, is told once by "audio-device-error" with the
// reason ({"reason": "..."}); a failed output stops the transport, and so the pump.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "app/core/event_sink.hpp"
#include "audio/engine/audio_engine.hpp"
#include "base/guarded.hpp"

namespace vorlane {

using EngineSlot = Guarded<std::unique_ptr<AudioEngine>>;

inline constexpr std::chrono::milliseconds kPumpInterval{33};
inline constexpr const char* kAudioDeviceErrorEvent = "audio-device-error";
// Ticks between reads of the received-stream diagnostics: about once a second.
inline constexpr uint64_t kDiagnosticsEveryTicks = 30;

// Owns at most one running pump thread.
class EventPump {
public:
    EventPump() = default;
    ~EventPump();  // ends a running pump without a final event
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

    // Ends any running pump (it emits nothing more), sets `polling` and starts a new one.
    // `sink` must outlive this object. Must not be called with the engine lock held.
    void start(std::shared_ptr<EngineSlot> engine, std::shared_ptr<std::atomic<bool>> polling, EventSink& sink);

private:
    void end_running();
    void run(uint64_t generation, std::shared_ptr<EngineSlot> engine, std::shared_ptr<std::atomic<bool>> polling,
             EventSink& sink);
    // Sleeps one interval; false when this pump has been superseded.
    bool wait_tick(uint64_t generation);

    std::mutex start_mutex_;  // one start at a time
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::atomic<uint64_t> generation_{0};
    std::thread thread_;
};

// The "transport-position" payload.
Json playhead_event(uint64_t position, bool playing, const std::vector<TrackMeter>& meters,
                    const std::vector<float>& rec_peaks);

}  // namespace vorlane
