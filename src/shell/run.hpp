#pragma once

namespace vorlane::shell {

// Builds the application around its one window and runs it until the window closes. Returns
// only when the shell cannot be built; the status to exit with.
int run(int argc, char** argv);

}  // namespace vorlane::shell
