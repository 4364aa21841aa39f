// The live-stream role a machine plays (sender or receiver).
#pragma once

namespace vorlane {

// Filled in by the live-streaming module; the application state holds the slot.
struct StreamRole {};

}  // namespace vorlane
