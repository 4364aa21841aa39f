// Recording commands.
#include "app/command_registry.hpp"
#include "app/commands/common.hpp"

namespace vorlane {
namespace {

// Arming parses `trackId` before the engine is consulted.
template <typename Op>
Command armed_command(std::string_view name, Op op) {
    return {name, {{"trackId", &arg::text}}, CommandMode::Sync, [op](CommandContext& context, const Args& a) -> CommandResult {
                auto id = parse_track_id(a.get<std::string>("trackId"));
                if (!id) return std::unexpected(id.error());
                return context.state.with_engine([&](AudioEngine& engine) -> CommandResult { return op(engine, *id); });
            }};
}

}  // namespace

std::vector<Command> recording_commands() {
    return {
        armed_command("arm_track", [](AudioEngine& e, const Uuid& id) { e.arm_track(id); return Json(nullptr); }),
        armed_command("disarm_track", [](AudioEngine& e, const Uuid& id) { e.disarm_track(id); return Json(nullptr); }),
        armed_command("is_track_armed", [](AudioEngine& e, const Uuid& id) { return Json(e.is_armed(id)); }),
        pending_engine_command("start_recording", {{"projectId", &arg::text}}),
        pending_engine_command("stop_recording", {}),
    };
}

}  // namespace vorlane
