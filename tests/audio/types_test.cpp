/*
 * Checks the audio value types through their text forms: the display text of each AudioError kind,
 * the fallback for a device whose name can't be read, and the text form, routed-channel count and
 * default of an input assignment.
 */
#include "audio/types.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(AudioError, DisplayTextOfEveryKind) {
    struct Case {
        AudioError error;
        const char* text;
    };
    // Only device_not_found, unsupported_sample_rate, stream and invalid_wav put a label before
    // their argument; other() shows its text unchanged.
    const Case cases[] = {
        {AudioError::no_device(), "no audio device found"},
        {AudioError::device_not_found("Scarlett 2i2"), "device not found: Scarlett 2i2"},
        {AudioError::unsupported_sample_rate(22050), "unsupported sample rate: 22050"},
        {AudioError::stream("Device unavailable"), "stream error: Device unavailable"},
        {AudioError::invalid_wav("read WAV header: no RIFF tag"), "invalid WAV file: read WAV header: no RIFF tag"},
        {AudioError::not_initialized(), "audio engine not initialized"},
        {AudioError::other("not recording"), "not recording"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
    }
}

TEST(AudioDeviceInfo, UnreadableNameFallsBackAndIsNeverDefault) {
    // An empty name stands for one the device could not report: id and name take fallbacks,
    // is_default is forced off even though true is passed, and a channel count of 0 becomes 1.
    auto unreadable = AudioDeviceInfo::from_device("", true, 0);
    EXPECT_EQ(unreadable.id, "unknown");
    EXPECT_EQ(unreadable.name, "Unknown Device");
    EXPECT_FALSE(unreadable.is_default);
    EXPECT_EQ(unreadable.channel_count, 1);

    auto named = AudioDeviceInfo::from_device("system", true, 2);
    // A readable name serves as both id and name, and the other two arguments pass through
    // unchanged.
    EXPECT_EQ(named, (AudioDeviceInfo{"system", "system", true, 2}));
}

TEST(InputAssignment, TextFormAndRoutedChannels) {
    EXPECT_EQ(to_string(InputAssignment{InputNone{}}), "None");
    EXPECT_EQ(to_string(InputAssignment{InputMono{0}}), "Mono { channel: 0 }");
    EXPECT_EQ(to_string(InputAssignment{InputStereo{0, 1}}), "Stereo { left: 0, right: 1 }");
    // routed_channels counts the channels an assignment takes, not the highest index, so Mono{5}
    // routes one.
    EXPECT_EQ(routed_channels(InputNone{}), 0);
    EXPECT_EQ(routed_channels(InputMono{5}), 1);
    EXPECT_EQ(routed_channels(InputStereo{2, 3}), 2);
    EXPECT_EQ(default_input_assignment(), InputAssignment{InputMono{0}});
}

}  // namespace
}  // namespace vorlane
