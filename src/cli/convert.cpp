/*
 * Dispatches `vorlane-cli convert`. run_convert sorts the words into file names and the two
 * options, lower-cases both file extensions and looks up the pair in kRows. The matching row's
 * function checks which options apply and runs the conversion. Usage errors print the message with
 * the usage text and return 2; conversion_status turns a row's failure text into exit status 1.
 */
#include "cli/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <vector>

#include "cli/convert_flac.hpp"
#include "cli/convert_opus.hpp"

namespace vorlane {
namespace {

using Conversion = int (*)(const std::filesystem::path&, const std::filesystem::path&, const ConvertOptions&);

struct Row {
    std::string_view input;   // extension, lower case
    std::string_view output;
    Conversion convert;
};

constexpr std::array kRows = {
    Row{".wav", ".opus", convert_wav_to_ogg_opus}, Row{".wav", ".ogg", convert_wav_to_ogg_opus},
    Row{".opus", ".wav", convert_ogg_opus_to_wav}, Row{".ogg", ".wav", convert_ogg_opus_to_wav},
    Row{".wav", ".wav", convert_wav_to_wav},
    Row{".wav", ".flac", convert_wav_to_flac}, Row{".flac", ".wav", convert_flac_to_wav},
};

constexpr std::string_view kUsage =
    "usage: vorlane-cli convert IN OUT [--rate HZ] [--bitrate BPS]\n"
    "\n"
    "  WAV -> Ogg Opus (.opus, .ogg)   --bitrate in bits per second, 128000 by default\n"
    "  Ogg Opus -> WAV (24-bit)         --rate of the WAV, 48000 by default\n"
    "  WAV -> WAV (32-bit float)        --rate of the output, required\n"
    "  WAV -> FLAC, FLAC -> WAV         same rate and depth (float WAVs become 24-bit FLAC)\n";

int usage_error(std::string_view message) {
    std::cerr << "vorlane-cli convert: " << message << "\n\n" << kUsage;
    return 2;
}

// extension() is the part from the last dot, so "Take.FINAL.WAV" gives ".wav", and a name without
// a dot gives "", which matches no row.
std::string lower_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}

// The whole text must be consumed: "48000Hz" stops early and yields nullopt, as do "+1", "-1" for
// uint32_t, and values out of range.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int conversion_status(const std::optional<std::string>& error) {
    if (!error) return 0;
    std::cerr << *error << '\n';
    return 1;
}

int run_convert(std::span<const std::string_view> args) {
    std::vector<std::string_view> files;
    ConvertOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Any word not starting with "--" is a file, so files and options may come in any order; a
        // repeated option keeps its last value.
        if (!arg.starts_with("--")) {
            files.push_back(arg);
            continue;
        }
        if (arg != "--rate" && arg != "--bitrate") return usage_error(fmt::format("unknown option {}", arg));
        // An option given as the last word has no value after it.
        if (i + 1 == args.size()) return usage_error(fmt::format("{} needs a value", arg));
        const std::string_view value = args[++i];
        if (arg == "--rate") {
            options.rate = parse_number<uint32_t>(value);
            if (!options.rate) return usage_error(fmt::format("invalid --rate: {}", value));
        } else {
            options.bitrate = parse_number<int32_t>(value);
            if (!options.bitrate) return usage_error(fmt::format("invalid --bitrate: {}", value));
        }
    }
    // Exactly two files are needed: the first is the input, the second the output.
    if (files.size() != 2) return usage_error("expected an input and an output file");
    const std::filesystem::path in(files[0]);
    const std::filesystem::path out(files[1]);
    const std::string from = lower_extension(in);
    const std::string to = lower_extension(out);
    const auto row = std::ranges::find_if(kRows, [&](const Row& r) { return r.input == from && r.output == to; });
    if (row == kRows.end()) return usage_error(fmt::format("no conversion from {} to {}", in.string(), out.string()));
    return row->convert(in, out, options);
}

}  // namespace vorlane
