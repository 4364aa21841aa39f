/*
 * Builds file-name parts from free text, and builds a take's WAV file name from its project,
 * track, musical position and take number. `sanitize_name` keeps letters and digits (ASCII,
 * Unicode alphabetic, or a Unicode number type) and turns each other code point, and each
 * ill-formed UTF-8 sequence, into "-". It then trims dashes from both ends.
 * `generate_take_filename` turns the start frame into a 1-based bar and beat using the sample
 * rate, tempo and beats per bar.
 */
#include "app/store/names.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>

namespace vorlane {
namespace {

// The ASCII fast path skips the Unicode lookups, so "_" and all ASCII punctuation count as
// separators.
bool is_alphanumeric(UChar32 c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// ⌊value⌋ limited to 0..4294967295; NaN counts as 0.
uint64_t floor_u32_range(double value) {
    // Written as `!(value > 0)` so that NaN, zero and negative values all give 0.
    if (!(value > 0)) return 0;
    constexpr double kMax = std::numeric_limits<uint32_t>::max();
    return value >= kMax ? static_cast<uint64_t>(kMax) : static_cast<uint64_t>(std::floor(value));
}

}  // namespace

std::string sanitize_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int64_t>(name.size());
    int64_t i = 0;
    while (i < length) {
        int64_t start = i;
        UChar32 c = 0;
        // `U8_NEXT` advances `i` past one code point, or past an ill-formed sequence with `c`
        // negative. Runs of dashes are not merged: " Drum  Kit!" becomes "Drum--Kit".
        U8_NEXT(s, i, length, c);
        if (c >= 0 && is_alphanumeric(c)) {
            out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        } else {
            out.push_back('-');
        }
    }
    auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return {};
    auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

std::string generate_take_filename(std::string_view project_name, std::string_view track_name, uint32_t track_number,
                                   uint64_t start_frame, uint32_t take_number, uint32_t sample_rate, uint32_t bpm,
                                   uint32_t beats_per_bar) {
    // A tempo of 0 is treated as one beat per second. At 48000 Hz and 120 bpm there are 24000
    // frames per beat, so a start frame of 96000 is 4 beats.
    double frames_per_beat = bpm == 0 ? static_cast<double>(sample_rate) : static_cast<double>(sample_rate) * 60.0 / bpm;
    double beats = static_cast<double>(start_frame) / frames_per_beat;
    uint64_t bar = 0;
    uint64_t beat = 0;
    // With 0 beats per bar, the bar stays 0 (written as 1) and the beat is the absolute beat
    // count.
    if (beats_per_bar == 0) {
        beat = floor_u32_range(beats);
    } else {
        bar = floor_u32_range(beats / beats_per_bar);
        beat = floor_u32_range(std::fmod(beats, static_cast<double>(beats_per_bar)));
    }
    // Continuing the example with 4 beats per bar: bar 1 and beat 0 print as "B2.1". Project "My
    // Song", track "Bass", track 3 and take 2 give "My-Song_Bass_03_B2.1_T2.wav".
    return fmt::format("{}_{}_{:02}_B{}.{}_T{}.wav", sanitize_name(project_name), sanitize_name(track_name),
                       track_number, bar + 1, beat + 1, take_number);
}

}  // namespace vorlane
