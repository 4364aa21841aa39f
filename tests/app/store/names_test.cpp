#include "app/store/names.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(SanitizeName, KeepsLettersAndDigitsOfEveryScript) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"  Lead / Vox #2 ", "Lead---Vox--2"},
        {"Ünïcödé", "Ünïcödé"},
        {"---", ""},
        {"", ""},
        {"My Song", "My-Song"},
        {"snake_case.name", "snake-case-name"},
        {"../../etc", "etc"},
        {"Гитара соло", "Гитара-соло"},
        {"Μπάσο", "Μπάσο"},
        {"ボーカル 2", "ボーカル-2"},
        {"鼓组", "鼓组"},
        {"غيتار", "غيتار"},
        {"Take ٣ Ⅻ ²", "Take-٣-Ⅻ-²"},  // Arabic-Indic digit, Roman numeral, superscript two
        {"🎸 Riff", "Riff"},
        {"Bass\xff\xfe", "Bass"},  // bytes that are not UTF-8 count as punctuation
        {"a\xe2\x80z", "a-z"},    // a truncated sequence is one character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_name(c.name), c.expected) << "name: " << c.name;
    }
}

TEST(GenerateTakeFilename, NamesProjectTrackPositionAndTake) {
    struct Case {
        const char* project;
        const char* track;
        uint32_t track_number;
        uint64_t start_frame;
        uint32_t take_number;
        uint32_t sample_rate;
        uint32_t bpm;
        uint32_t beats_per_bar;
        const char* expected;
    };
    const Case cases[] = {
        {"My Song", "Lead Vox", 3, 480000, 2, 48000, 120, 4, "My-Song_Lead-Vox_03_B6.1_T2.wav"},
        {"My Song", "Lead Vox", 3, 0, 1, 48000, 120, 4, "My-Song_Lead-Vox_03_B1.1_T1.wav"},
        {"P", "T", 7, 0, 1, 48000, 120, 4, "P_T_07_B1.1_T1.wav"},
        {"P", "T", 12, 0, 1, 48000, 120, 4, "P_T_12_B1.1_T1.wav"},
        {"P", "T", 123, 0, 10, 48000, 120, 4, "P_T_123_B1.1_T10.wav"},
        // tempo 0: one beat per second of audio
        {"P", "T", 1, 88200, 1, 44100, 0, 4, "P_T_01_B1.3_T1.wav"},
        // 3/4 at 60 bpm: frame 7 s is beat 7 = bar 3, beat 2
        {"P", "T", 1, 7 * 44100, 1, 44100, 60, 3, "P_T_01_B3.2_T1.wav"},
        // just before a beat boundary stays on the earlier beat
        {"P", "T", 1, 23999, 1, 48000, 120, 4, "P_T_01_B1.1_T1.wav"},
        // no beats per bar: one bar, beats counted from the start
        {"P", "T", 1, 480000, 1, 48000, 120, 0, "P_T_01_B1.21_T1.wav"},
        {"P", "T", 1, 0, 1, 48000, 120, 0, "P_T_01_B1.1_T1.wav"},
        // no sample rate: no beat length to divide by, the position saturates
        {"P", "T", 1, 0, 1, 0, 120, 4, "P_T_01_B1.1_T1.wav"},
        {"P", "T", 1, 1000, 1, 0, 120, 4, "P_T_01_B4294967296.1_T1.wav"},
        // a position beyond 2^32 bars is written at the limit
        {"P", "T", 1, UINT64_MAX, 1, 1, 240, 1, "P_T_01_B4294967296.1_T1.wav"},
        // names of punctuation only leave their parts empty
        {"!!", "??", 1, 0, 1, 48000, 120, 4, "__01_B1.1_T1.wav"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generate_take_filename(c.project, c.track, c.track_number, c.start_frame, c.take_number,
                                         c.sample_rate, c.bpm, c.beats_per_bar),
                  c.expected);
    }
}

}  // namespace
}  // namespace vorlane
