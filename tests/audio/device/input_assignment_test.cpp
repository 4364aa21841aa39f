/*
 * Checks the text form of each InputAssignment variant, and the channels each routes: none routes
 * 0, mono 1 and stereo 2, whatever the channel numbers. The default must be mono on channel 0.
 */
#include "audio/device/input_assignment.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(InputAssignment, TextFormAndRoutedChannels) {
    EXPECT_EQ(to_string(InputAssignment{InputNone{}}), "None");
    EXPECT_EQ(to_string(InputAssignment{InputMono{0}}), "Mono { channel: 0 }");
    EXPECT_EQ(to_string(InputAssignment{InputStereo{0, 1}}), "Stereo { left: 0, right: 1 }");
    EXPECT_EQ(routed_channels(InputNone{}), 0);
    EXPECT_EQ(routed_channels(InputMono{5}), 1);
    EXPECT_EQ(routed_channels(InputStereo{2, 3}), 2);
    EXPECT_EQ(default_input_assignment(), InputAssignment{InputMono{0}});
}

}  // namespace
}  // namespace vorlane
