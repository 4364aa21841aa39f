// Small helpers shared by the command modules.
#pragma once

#include <string_view>

#include "app/core/command_registry.hpp"

namespace vorlane {

namespace arg {
extern const ArgType session_view_state;  // SessionViewState
}  // namespace arg

// Scaffolding row for a command whose behaviour has not been built yet: it decodes its
// arguments like the real command, then answers "{name} is not available yet".
Command pending_command(std::string_view name, std::vector<ArgSpec> args, CommandMode mode = CommandMode::Sync);

}  // namespace vorlane
