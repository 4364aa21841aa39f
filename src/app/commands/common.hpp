// Small helpers shared by the command modules.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/command_registry.hpp"
#include "audio/uuid.hpp"

namespace vorlane {

// Parses a `trackId` argument; the error is the "invalid track_id: {}" text.
std::expected<Uuid, std::string> parse_track_id(const std::string& text);

// Scaffolding rows for commands whose behaviour has not been built yet. They decode their
// arguments like the real command; then a plain command answers "{name} is not available
// yet", while an engine command goes through the engine door like the real one will (so
// without an engine it answers "Audio engine not initialized"), a track command parsing
// its `trackId` (the first argument) before that.
CommandResult not_available(std::string_view command);
CommandResult engine_operation_pending(CommandContext& context, std::string_view command);
Command pending_command(std::string_view name, std::vector<ArgSpec> args, CommandMode mode = CommandMode::Sync);
Command pending_engine_command(std::string_view name, std::vector<ArgSpec> args);
Command pending_track_command(std::string_view name, std::vector<ArgSpec> more_args);

}  // namespace vorlane
