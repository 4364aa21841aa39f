// Application settings and desktop helpers.
#include "app/command_registry.hpp"
#include "app/commands/common.hpp"

namespace vorlane {

std::vector<Command> app_settings_commands() {
    return {
        pending_command("get_app_settings", {}),
        pending_command("set_project_root", {{"path", &arg::text}}),
        pending_command("pick_project_root", {}, CommandMode::Async),
        pending_command("set_audio_device_prefs", {{"inputDevice", &arg::opt_text},
                                                   {"outputDevice", &arg::opt_text},
                                                   {"talkbackDeviceId", &arg::opt_text}}),
        pending_command("reveal_in_file_browser", {{"path", &arg::text}}),
    };
}

}  // namespace vorlane
