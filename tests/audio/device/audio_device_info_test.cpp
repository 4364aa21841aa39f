/*
 * Checks AudioDeviceInfo::from_device: a device with an empty name gets fixed fallbacks, and a
 * named device uses its name as both id and name.
 */
#include "audio/device/audio_device_info.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(AudioDeviceInfo, UnreadableNameFallsBackAndIsNeverDefault) {
    // Even though the default flag is passed and the channel count is zero, the fallback is not
    // default and reports one channel.
    auto unreadable = AudioDeviceInfo::from_device("", true, 0);
    EXPECT_EQ(unreadable.id, "unknown");
    EXPECT_EQ(unreadable.name, "Unknown Device");
    EXPECT_FALSE(unreadable.is_default);
    EXPECT_EQ(unreadable.channel_count, 1);

    auto named = AudioDeviceInfo::from_device("system", true, 2);
    // The brace fields are, in order, id, name, is_default and channel_count.
    EXPECT_EQ(named, (AudioDeviceInfo{"system", "system", true, 2}));
}

}  // namespace
}  // namespace vorlane
