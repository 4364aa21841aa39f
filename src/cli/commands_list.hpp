// `vorlane-cli commands`: every command of the session, read from the registry's own table.
#pragma once

#include <iosfwd>

namespace vorlane {

// Prints each command with whether it answers at once or runs as a task, then its arguments
// in decoding order, each required or optional, with the value it takes.
void print_commands(std::ostream& out);

}  // namespace vorlane
