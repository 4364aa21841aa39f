/*
 * Splits an administration subcommand's arguments into positional words, the command's own options
 * and all other options. The other options are rebuilt as "--name value" pairs and given to the
 * server's option parser, so the data folder settings are resolved the same way as when serving.
 * Every option takes a value, either after "=" or as the next argument.
 */
#include "server/admin/admin_options.hpp"

#include <fmt/format.h>

namespace vorlane::server {

std::expected<AdminArgs, std::string> parse_admin_args(std::span<const std::string> args,
                                                       const std::set<std::string>& own_options,
                                                       const Environment& environment) {
    AdminArgs parsed;
    std::vector<std::string> server_args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            parsed.words.push_back(arg);
            continue;
        }
        auto eq = arg.find('=');
        // For "--data=/x", eq is 6, so the name is the 4 characters "data"; without "=", the name
        // is everything after "--".
        std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it holds, even if it starts with
            // "--", and i moves past it so it is not read again as a word.
            value = args[++i];
        } else {
            return std::unexpected(fmt::format("--{} needs a value", name));
        }
        if (own_options.contains(name)) {
            parsed.options[name] = value;
        } else {
            // Passed on in the two-argument form even when it was given with "=".
            server_args.push_back(fmt::format("--{}", name));
            server_args.push_back(value);
        }
    }
    // Errors from the server options are returned as usage errors, like this function's own.
    auto config = parse_server_options(server_args, environment);
    if (!config) return std::unexpected(config.error());
    parsed.config = std::move(*config);
    return parsed;
}

}  // namespace vorlane::server
