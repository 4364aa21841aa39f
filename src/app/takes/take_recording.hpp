// Starting a take into the project's folder and stopping it, cut into loop passes.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/core/audio_state.hpp"
#include "app/store/project_id.hpp"
#include "app/store/store.hpp"
#include "app/takes/loop_split.hpp"
#include "base/uuid.hpp"

namespace vorlane {

// Checks the free space of the project's recording folder, points the engine at it and
// starts the output stream and the recording of every armed track, in arming order.
// Errors: the free-space refusal, "no track armed", the engine's.
std::expected<std::vector<RecordingTake>, std::string> start_take(AudioState& state, const Store& store,
                                                                  const ProjectId& project);

struct StoppedTake {
    RecordingResult take;          // the whole recording of one track
    std::vector<LoopPass> passes;  // empty unless it was cut into loop passes
};

// Stops the recording and the transport, then cuts each track's take into loop passes.
std::expected<std::vector<StoppedTake>, std::string> stop_take(AudioState& state);

}  // namespace vorlane
