/*
 * Registers one synchronous command that answers with whatever get_api_url returns.
 */
#include "app/core/command_registry.hpp"

namespace vorlane {

std::vector<Command> shell_commands() {
    return {
        {"get_api_url", {}, CommandMode::Sync, [](CommandContext&, const Args&) -> CommandResult { return get_api_url(); }},
    };
}

}  // namespace vorlane
