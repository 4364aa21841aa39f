// The room a recording needs, checked before it starts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "app/core/audio_state.hpp"

namespace vorlane {

// Measures `dir` with the state's `available_disk_bytes`. Below 50 MB the recording is
// refused ("Not enough disk space to record — …"); below 500 MB it goes ahead with a
// "[recording] WARNING: low disk space" line. Space that cannot be measured lets it go ahead.
std::expected<void, std::string> check_free_space(const AudioState& state, const std::filesystem::path& dir);

}  // namespace vorlane
