#pragma once

#include <iosfwd>

namespace vorlane {

// The headless command session: one JSON request per input line, one answer line per
// command, one line per event. Returns the process exit status.
int run_session(std::istream& in, std::ostream& out);

}  // namespace vorlane
