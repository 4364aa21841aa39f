// vorlane-cli: the command surface without a window, for scripts, tests and benchmarks.
#include <fmt/format.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "cli/commands_list.hpp"
#include "cli/convert.hpp"
#include "cli/peaks.hpp"
#include "cli/session.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: vorlane-cli <command>\n"
    "\n"
    "commands:\n"
    "  session                 read JSON command lines on stdin, answer on stdout\n"
    "  commands                list the session's commands with their arguments\n"
    "  peaks FILE [--bins N]   print a WAV file's overview peaks (4000 bins by default),\n"
    "                          frame count, rate and channels as JSON\n"
    "  convert IN OUT [--rate HZ] [--bitrate BPS]\n"
    "                          convert a file, chosen by the extensions: WAV to Ogg Opus,\n"
    "                          Ogg Opus to WAV, WAV to FLAC, FLAC to WAV, WAV to WAV at --rate\n";

}  // namespace

int main(int argc, char** argv) {
    // Without a command word, the usage goes to standard error with status 2.
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    std::string_view command = argv[1];
    // Views into argv, which stays valid for the whole process, so the subcommands may keep them.
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    // peaks and convert parse their own arguments, so they are dispatched before the check for
    // unexpected arguments below.
    if (command == "peaks") {
        return vorlane::run_peaks(args, std::cout, std::cerr);
    }
    if (command == "convert") {
        return vorlane::run_convert(args);
    }
    // "help" and "--help" are known so they reach the end, where the usage goes to standard output
    // with status 0 instead of the error stream.
    const bool known = command == "session" || command == "commands" || command == "--help" || command == "help";
    if (!known) {
        std::cerr << fmt::format("vorlane-cli: unknown command {}\n\n{}", command, kUsage);
        return 2;
    }
    // session, commands and help take no further words.
    if (!args.empty()) {
        std::cerr << fmt::format("vorlane-cli {}: unexpected argument {}\n\n{}", command, args.front(), kUsage);
        return 2;
    }
    if (command == "session") {
        // Buffered standard streams: one request may carry a whole audio file.
        std::ios::sync_with_stdio(false);
        return vorlane::run_session(std::cin, std::cout);
    }
    if (command == "commands") {
        vorlane::print_commands(std::cout);
        return 0;
    }
    // Only help and --help arrive here.
    std::cout << kUsage;
    return 0;
}
