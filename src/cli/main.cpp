// vorlane-cli: the command surface without a window, for scripts, tests and benchmarks.
#include <fmt/format.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "cli/convert.hpp"
#include "cli/session.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: vorlane-cli <command>\n"
    "\n"
    "commands:\n"
    "  session   read JSON command lines on stdin, answer on stdout\n"
    "  convert   IN OUT [--rate HZ] [--bitrate BPS]: convert an audio file\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    std::string_view command = argv[1];
    if (command == "session") {
        return vorlane::run_session(std::cin, std::cout);
    }
    if (command == "convert") {
        const std::vector<std::string_view> args(argv + 2, argv + argc);
        return vorlane::run_convert(args);
    }
    if (command == "--help" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    std::cerr << fmt::format("vorlane-cli: unknown command {}\n\n{}", command, kUsage);
    return 2;
}
