/*
 * Handles two automation commands and returns false for any other name, leaving it to the caller.
 * automation_sleep blocks the calling thread for `ms` milliseconds, then replies null.
 * automation_emit replies null at once, then emits an event `count` times on the calling thread,
 * `intervalMs` apart.
 */
#include "shell/automation_commands.hpp"

#include <chrono>
#include <thread>

namespace vorlane::shell {
namespace {

// A missing, negative, fractional or non-numeric argument falls back to the default.
uint64_t count_arg(const Json& args, const char* name, uint64_t fallback) {
    auto found = args.find(name);
    return found != args.end() && found->is_number_unsigned() ? found->get<uint64_t>() : fallback;
}

}  // namespace

bool run_automation_command(std::string_view name, const Json& args, EventSink& events,
                            const std::function<void(CommandResult)>& reply) {
    if (name == "automation_sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(count_arg(args, "ms", 0)));
        reply(Json(nullptr));
        return true;
    }
    if (name != "automation_emit") return false;
    auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
        reply(std::unexpected("automation_emit: \"event\" must be a string"));
        return true;
    }
    const Json payload = args.value("payload", Json(nullptr));
    const uint64_t count = count_arg(args, "count", 1);
    const auto interval = std::chrono::milliseconds(count_arg(args, "intervalMs", 0));
    // The reply goes out before any event, so the caller has its answer while emitting continues.
    reply(Json(nullptr));
    // Deadlines advance from a single start time, so time spent in emit does not stretch the
    // spacing. With count 3 and intervalMs 100, events go out at about 0, 100 and 200 ms, and the
    // loop sleeps one more interval after the last event.
    auto next = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < count; ++i) {
        Json sent = payload;
        // An object payload gets its 0-based position as `index`; any other payload is sent
        // unchanged.
        if (sent.is_object()) sent["index"] = i;
        events.emit(event->get<std::string>(), sent);
        next += interval;
        std::this_thread::sleep_until(next);
    }
    return true;
}

}  // namespace vorlane::shell
