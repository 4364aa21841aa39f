// New passwords for the administration commands: never on the command line, where other
// users of the machine and the shell's history would see them.
#pragma once

#include <expected>
#include <string>

namespace vorlane::server {

// At a terminal: asked for twice without echo. Otherwise: the first line of standard input.
// The error is for the administrator.
std::expected<std::string, std::string> read_new_password();

}  // namespace vorlane::server
