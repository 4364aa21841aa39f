// Commands that exist only when the window runs under `--automation`, for the end-to-end
// tests: they make the native side emit events and take time on demand, which no real
// command does at a rate or length a test can choose.
#pragma once

#include <functional>
#include <string_view>

#include "app/core/command_registry.hpp"

namespace vorlane::shell {

// Runs `name` when it is a test command and answers through `reply` (on this thread); false
// when it is not one.
//   automation_emit {event, payload, count = 1, intervalMs = 0}: answers null at once, then
//     emits `count` events from this thread, `intervalMs` apart, each payload given an
//     "index" member (0, 1, ...) when it is an object.
//   automation_sleep {ms}: answers null after `ms`.
bool run_automation_command(std::string_view name, const Json& args, EventSink& events,
                            const std::function<void(CommandResult)>& reply);

}  // namespace vorlane::shell
