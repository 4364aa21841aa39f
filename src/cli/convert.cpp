#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>

#include "audio/flac.hpp"
#include "cli/file_commands.hpp"

namespace vorlane {
namespace {

struct ConvertRequest {
    std::filesystem::path input;
    std::filesystem::path output;
};

using ConvertResult = std::expected<void, std::string>;

ConvertResult text_error(std::expected<void, AudioError> result) {
    if (!result) return std::unexpected(result.error().to_string());
    return {};
}

// One row per conversion, chosen by the input and output extensions (lower case).
struct Conversion {
    std::string_view from;
    std::string_view to;
    ConvertResult (*run)(const ConvertRequest&);
};

constexpr Conversion kConversions[] = {
    {".wav", ".flac", [](const ConvertRequest& r) { return text_error(encode_wav_to_flac(r.input, r.output)); }},
    {".flac", ".wav", [](const ConvertRequest& r) { return text_error(decode_flac_to_wav(r.input, r.output)); }},
};

std::string extension_of(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string usage() {
    std::string text = "usage: vorlane-cli convert IN OUT\nconversions:";
    for (const auto& row : kConversions) text += fmt::format(" {}→{}", row.from, row.to);
    return text + "\n";
}

}  // namespace

int run_convert(std::span<const std::string_view> args, std::ostream& err) {
    if (args.size() != 2 || args[0].starts_with("--") || args[1].starts_with("--")) {
        err << usage();
        return 2;
    }
    ConvertRequest request{std::filesystem::path(args[0]), std::filesystem::path(args[1])};
    const std::string from = extension_of(request.input);
    const std::string to = extension_of(request.output);
    auto row = std::ranges::find_if(kConversions, [&](const Conversion& c) { return c.from == from && c.to == to; });
    if (row == std::end(kConversions)) {
        err << fmt::format("vorlane-cli convert: cannot convert {} to {}\n", from.empty() ? "(no extension)" : from,
                           to.empty() ? "(no extension)" : to)
            << usage();
        return 2;
    }
    if (auto converted = row->run(request); !converted) {
        err << converted.error() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace vorlane
