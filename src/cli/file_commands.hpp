// The file subcommands of vorlane-cli: the codec and peak functions the commands use, for
// scripts and benchmarks. Each takes the arguments after its name and returns the exit
// status: 0 on success, 1 when the operation fails (its text on `err`), 2 on a usage error.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace vorlane {

// peaks FILE [--bins N]: the file's metadata and overview peaks as one JSON line.
int run_peaks(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

// convert IN OUT: a conversion chosen by the two file extensions.
int run_convert(std::span<const std::string_view> args, std::ostream& err);

}  // namespace vorlane
