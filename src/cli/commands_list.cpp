/*
 * Prints the command reference from command_table() in two passes. The first pass finds the
 * longest argument name across all commands, so every argument line in the output pads its name to
 * one shared column. The second pass prints each command with its mode and then one line per
 * argument.
 */
#include "cli/commands_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "app/core/command_registry.hpp"

namespace vorlane {

void print_commands(std::ostream& out) {
    const std::vector<Command> commands = command_table();
    size_t name_width = 0;
    for (const Command& command : commands) {
        for (const ArgSpec& spec : command.args) name_width = std::max(name_width, spec.name.size());
    }
    out << "Commands of `vorlane-cli session` and the window, with their arguments in order.\n"
           "\"at once\" runs on the thread that delivers the call; \"task\" runs on the task pool.\n";
    for (const Command& command : commands) {
        out << fmt::format("\n{} ({})\n", command.name, command.mode == CommandMode::Sync ? "at once" : "task");
        for (const ArgSpec& spec : command.args) {
            // An argument that may be left out is the one whose type has a value for absence.
            const bool optional = spec.type->absent != nullptr;
            // The nested `{:<{}}` takes its width from name_width: with a width of 6, "path" is
            // padded to "path  " before the required or optional column and the expected value.
            out << fmt::format("    {:<{}}  {:<8}  {}\n", spec.name, name_width, optional ? "optional" : "required",
                               spec.type->expected);
        }
    }
}

}  // namespace vorlane
