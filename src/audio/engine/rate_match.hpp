// Files at another sample rate than the engine's, made playable. The engine streams a WAV
// frame for frame, so a file at another rate would play at the wrong speed and pitch; such a
// file is converted once to a copy at the engine's rate, which later loads reuse.
//
// The copy lives beside its source, hidden: ".{file name}.{rate}Hz.wav". There it moves and
// goes with its folder and needs no cache folder of its own to be set up or pruned; hidden,
// it does not look like one more take in the user's folder. It carries its source's
// modification time, so a source written since (another time) is converted again. It is
// written under a temporary name and renamed into place once complete: a failed or
// interrupted conversion leaves nothing that a later load could take for a copy.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "audio/codec/audio_error.hpp"

namespace vorlane {

// Where the copy of `source` at `rate` is kept, whether or not it exists yet.
std::filesystem::path rate_matched_path(const std::filesystem::path& source, uint32_t rate);

// The file to stream for `source` in an engine running at `rate`: the source itself when it is
// at that rate, otherwise its copy at `rate`, converted first unless an up-to-date one exists
// (one log line says which). Errors: the source's, as a load reports them ("open WAV: {}",
// "read WAV header: {}"), or the conversion's ("convert {} from {} Hz to {} Hz: {}").
std::expected<std::filesystem::path, AudioError> rate_matched_file(const std::filesystem::path& source, uint32_t rate);

}  // namespace vorlane
