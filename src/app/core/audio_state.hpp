// The application's one piece of managed state, handed to every command that needs it.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/core/event_pump.hpp"
#include "app/core/event_sink.hpp"
#include "app/core/stream_role.hpp"
#include "audio/device/audio_backend.hpp"
#include "audio/engine/audio_engine.hpp"
#include "base/disk_space.hpp"
#include "base/guarded.hpp"

namespace vorlane {

class TalkbackRoom;

inline constexpr const char* kEngineNotInitialized = "Audio engine not initialized";

// The device backend each new engine drives.
std::unique_ptr<AudioBackend> make_device_backend();

struct AudioState {
    // Each member is shared so threads started later (the event pump) hold their own reference.
    std::shared_ptr<Guarded<std::unique_ptr<AudioEngine>>> engine =
        std::make_shared<Guarded<std::unique_ptr<AudioEngine>>>();
    std::shared_ptr<std::atomic<bool>> polling = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Guarded<std::optional<StreamRole>>> stream_role =
        std::make_shared<Guarded<std::optional<StreamRole>>>();
    // The talkback room this client is in, if any (its only owner; made by app/live, so held
    // by a pointer that needs only the name here).
    std::shared_ptr<Guarded<std::shared_ptr<TalkbackRoom>>> talkback =
        std::make_shared<Guarded<std::shared_ptr<TalkbackRoom>>>();

    // The only way a command reaches the engine: locks it, and runs `op` on it when one is
    // installed. `op` takes `AudioEngine&` and returns `std::expected<T, std::string>`.
    template <typename Op>
    auto with_engine(Op&& op) -> std::invoke_result_t<Op, AudioEngine&> {
        using Result = std::invoke_result_t<Op, AudioEngine&>;
        auto lock = engine->lock();
        if (!lock) {
            return Result(std::unexpect, kPoisonedLockText);
        }
        if (!**lock) {
            return Result(std::unexpect, kEngineNotInitialized);
        }
        return op(***lock);
    }

    // Starts the transport and meter event pump, ending any pump already running. Never
    // call it with the engine lock held; `sink` must outlive this state.
    void start_playhead_polling(EventSink& sink) { pump.start(engine, polling, sink); }

    // Creates the backend of each new engine; tests put a hand-driven one here.
    std::function<std::unique_ptr<AudioBackend>()> make_backend = make_device_backend;
    // Free space for recordings, checked before each one starts; tests put figures here.
    std::function<std::optional<uint64_t>(const std::filesystem::path&)> available_disk_bytes =
        vorlane::available_disk_bytes;
    // Last, so a running pump has ended before the members it reads go away.
    EventPump pump;
};

// The project server's base address: `API_URL` verbatim when it is set and valid UTF-8,
// otherwise the built-in default.
std::string get_api_url();

}  // namespace vorlane
