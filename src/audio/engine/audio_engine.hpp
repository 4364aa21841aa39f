// The audio engine: the single object through which the application drives audio.
#pragma once

namespace vorlane {

// Until the engine module lands nothing creates one; the application state still
// holds the slot for it so every engine command goes through the same door.
class AudioEngine {};

}  // namespace vorlane
