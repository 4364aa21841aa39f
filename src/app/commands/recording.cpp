// Recording commands.
#include "app/command_registry.hpp"
#include "app/commands/common.hpp"

namespace vorlane {

std::vector<Command> recording_commands() {
    return {
        pending_track_command("arm_track", {}),
        pending_track_command("disarm_track", {}),
        pending_track_command("is_track_armed", {}),
        pending_engine_command("start_recording", {{"projectId", &arg::text}}),
        pending_engine_command("stop_recording", {}),
    };
}

}  // namespace vorlane
