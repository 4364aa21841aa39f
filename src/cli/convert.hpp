// `vorlane-cli convert IN OUT [--rate HZ] [--bitrate BPS]`: the file conversions the commands
// use, for scripts and benchmarks, chosen by the two file extensions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlane {

struct ConvertOptions {
    std::optional<uint32_t> rate;    // sample rate of the output, in Hz
    std::optional<int32_t> bitrate;  // Opus bits per second
};

// `args` are the words after "convert". Returns the process exit status.
int run_convert(std::span<const std::string_view> args);

// Prints a failed conversion's text on standard error; returns the exit status.
int conversion_status(const std::optional<std::string>& error);

}  // namespace vorlane
