// The command line of an administration subcommand: its own words and options, and the data
// folder options it shares with serving (--data, VORLANE_DATA).
#pragma once

#include "server/config.hpp"

#include <expected>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vorlane::server {

struct AdminArgs {
    ServerConfig config;
    std::vector<std::string> words;                // positional arguments
    std::map<std::string, std::string> options;    // the command's own options, without "--"
};

// `own_options` are the names (without "--") the command takes itself, each with a value;
// every other option goes to the server's options. The error is a usage error.
std::expected<AdminArgs, std::string> parse_admin_args(std::span<const std::string> args,
                                                       const std::set<std::string>& own_options,
                                                       const Environment& environment);

}  // namespace vorlane::server
