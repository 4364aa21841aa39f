/*
 * Implements `vorlane-cli peaks`: parses one file name and an optional --bins count. It loads the
 * WAV's metadata with that many peak bins through WavFileMetadata::load and prints the result as
 * one JSON line through to_json.
 */
#include <charconv>
#include <filesystem>
#include <ostream>
#include <string>

#include "app/json/audio_json.hpp"
#include "audio/codec/wav.hpp"
#include "cli/peaks.hpp"

namespace vorlane {

int run_peaks(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    constexpr std::string_view kUsage = "usage: vorlane-cli peaks FILE [--bins N]\n";
    std::string_view file;
    size_t bins = 4000;
    for (size_t i = 0; i < args.size(); ++i) {
        // "--bins" as the last word fails this test and, starting with "--", is reported as an
        // unexpected argument; a repeated --bins keeps its last value.
        if (args[i] == "--bins" && i + 1 < args.size()) {
            std::string_view value = args[++i];
            // Parsing into size_t rejects signs and values too large for size_t, and the whole
            // value must be digits: "40k" stops early and is refused.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bins);
            if (ec != std::errc() || end != value.data() + value.size()) {
                err << "vorlane-cli peaks: --bins takes a whole number, not " << value << "\n" << kUsage;
                return 2;
            }
            if (bins > kMaxPeakBins) {
                err << "vorlane-cli peaks: --bins " << value << " is more than " << kMaxPeakBins << "\n" << kUsage;
                return 2;
            }
        } else if (file.empty() && !args[i].starts_with("--")) {
            file = args[i];
        } else {
            err << "vorlane-cli peaks: unexpected argument " << args[i] << "\n" << kUsage;
            return 2;
        }
    }
    if (file.empty()) {
        err << kUsage;
        return 2;
    }
    auto metadata = WavFileMetadata::load(std::filesystem::path(file), bins);
    if (!metadata) {
        err << metadata.error().to_string() << "\n";
        return 1;
    }
    out << to_json(*metadata).dump() << "\n";
    return 0;
}

}  // namespace vorlane
