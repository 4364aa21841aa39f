// Names of recording folders and take files, readable by a person without the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlane {

// Every character that is not a letter or digit (Unicode alphabetic or numeric, so accented
// and non-Latin letters stay) becomes "-"; then leading and trailing "-" are removed. May be
// empty, for a name made only of punctuation.
std::string sanitize_name(std::string_view name);

// "{project}_{track}_{NN}_B{bar}.{beat}_T{take}.wav", e.g. "My-Song_Lead-Vox_03_B6.1_T2.wav":
// sanitised names, the track number with at least two digits, the 1-based bar and beat at
// which the take starts, and the take number. With 0 beats per bar there are no bars to count,
// so the whole timeline is bar 1 and the beat counts on from the start.
std::string generate_take_filename(std::string_view project_name, std::string_view track_name, uint32_t track_number,
                                   uint64_t start_frame, uint32_t take_number, uint32_t sample_rate, uint32_t bpm,
                                   uint32_t beats_per_bar);

}  // namespace vorlane
