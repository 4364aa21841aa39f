// `vorlane-cli peaks FILE [--bins N]`: a WAV file's overview peaks, frame count, rate and
// channels as one JSON line, as the commands compute them.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace vorlane {

// Returns the exit status: 0 on success, 1 when reading fails (its text on `err`), 2 on a
// usage error.
int run_peaks(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace vorlane
