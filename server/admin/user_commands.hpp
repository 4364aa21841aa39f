// `vorlane-server user ...`: accounts made, reset and removed by the server's administrator.
#pragma once

#include "server/config.hpp"

#include <span>
#include <string>

namespace vorlane::server {

extern const char* const user_usage;

// The exit status: 0 done, 1 failed, 2 a usage error.
int run_user_command(std::span<const std::string> args, const Environment& environment);

}  // namespace vorlane::server
