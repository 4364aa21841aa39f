// vorlane-cli's own surface: the list of the session's commands, and usage errors.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/files.hpp"

namespace vorlane {
namespace {

// Runs the built binary at VORLANE_CLI_PATH with args after it and returns its exit status and
// captured stdout and stderr.
test::ProcessResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), VORLANE_CLI_PATH);
    return test::run(args);
}

// The lines of the listing from the command's own line up to the blank line after it.
std::vector<std::string> entry(const std::string& listing, const std::string& heading) {
    // Collecting starts at a line equal to heading, not one that merely contains it, and stops
    // before the blank line that ends the entry. A heading that is never found gives an empty
    // list.
    std::istringstream lines(listing);
    std::vector<std::string> found;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == heading) inside = true;
        if (inside && line.empty()) break;
        if (inside) found.push_back(line);
    }
    return found;
}

// Collapses each run of whitespace in a line to one space and drops leading and trailing
// whitespace, so the checks ignore how the listing aligns its columns.
std::vector<std::string> squeezed(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        std::istringstream words(line);
        std::string joined;
        for (std::string word; words >> word;) joined += (joined.empty() ? "" : " ") + word;
        out.push_back(joined);
    }
    return out;
}

TEST(CliCommands, ListsEveryCommandWithItsArgumentsAndHowItRuns) {
    const auto listed = cli({"commands"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // A command with no arguments has only its heading line before the blank line.
    EXPECT_EQ(squeezed(entry(listed.out, "get_api_url (at once)")), std::vector<std::string>{"get_api_url (at once)"});
    // Each argument line gives the name, then required or optional, then the type; a nullable
    // optional argument adds "or null".
    EXPECT_EQ(squeezed(entry(listed.out, "load_audio_file (at once)")),
              (std::vector<std::string>{"load_audio_file (at once)", "trackId required a string",
                                        "filePath required a string", "peakBins optional u64 or null",
                                        "startFrame optional u64 or null"}));
    EXPECT_EQ(squeezed(entry(listed.out, "import_audio_file (task)")),
              (std::vector<std::string>{"import_audio_file (task)", "trackId required a string",
                                        "filePath optional a string or null", "fileBytes optional a string or null",
                                        "projectSampleRate required u32", "peakBins optional u64 or null"}));
    EXPECT_EQ(squeezed(entry(listed.out, "set_track_input_assignment (at once)")),
              (std::vector<std::string>{"set_track_input_assignment (at once)", "trackId required a string",
                                        "assignment required an input assignment"}));
}

TEST(CliCommands, UsageErrorsExitWithTwo) {
    // Covers no command, an unknown command or flag, an extra argument, a flag missing its value,
    // an option that doesn't apply to the output format, and one file too many.
    const std::vector<std::vector<std::string>> usage_errors = {
        {},
        {"record"},
        {"--version"},
        {"session", "extra"},
        {"commands", "--all"},
        {"help", "convert"},
        {"peaks", "--bins"},
        {"peaks", "a.wav", "--width", "3"},
        {"convert", "a.wav", "b.flac", "--quality", "5"},
        {"convert", "a.wav", "b.opus", "--bitrate"},
        {"convert", "a.wav", "b.opus", "c.opus"},
    };
    for (const auto& args : usage_errors) {
        const auto result = cli(args);
        EXPECT_EQ(result.status, 2) << fmt::format("{}", fmt::join(args, " "));
        EXPECT_NE(result.err.find("usage: vorlane-cli"), std::string::npos) << result.err;
        // Usage errors go only to stderr; nothing reaches stdout.
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
    // help with no argument is not an error: it exits 0 and its listing on stdout includes the
    // commands line, indented two spaces.
    const auto help = cli({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("\n  commands "), std::string::npos) << help.out;
}

}  // namespace
}  // namespace vorlane
