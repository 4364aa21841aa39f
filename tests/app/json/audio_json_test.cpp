/*
 * Checks the JSON form of audio device info and input assignments: to_json writes keys in a fixed
 * order, and input_assignment_from_json reads back each of the three tagged forms and refuses
 * malformed input with a message naming the problem. Channel numbers are read as unsigned 16-bit
 * values and are not checked against any device.
 */
#include "app/json/audio_json.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(AudioDeviceInfoJson, KeysInOrder) {
    // Constructor fields map in order to id, name, is_default and channel_count.
    Json j = to_json(AudioDeviceInfo{"system", "system", true, 2});
    EXPECT_EQ(j.dump(), R"({"id":"system","name":"system","is_default":true,"channel_count":2})");
}

TEST(InputAssignmentJson, RoundTripOfTheThreeForms) {
    // Forms and texts pair by index: each form must dump to exactly its text and parse back equal.
    const InputAssignment forms[] = {InputNone{}, InputMono{3}, InputStereo{0, 1}};
    const char* texts[] = {R"({"type":"none"})", R"({"type":"mono","channel":3})",
                           R"({"type":"stereo","left":0,"right":1})"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(to_json(forms[i]).dump(), texts[i]);
        auto read = input_assignment_from_json(Json::parse(texts[i]));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, forms[i]);
    }
}

TEST(InputAssignmentJson, StrictReading) {
    struct Case {
        const char* json;
        const char* error;  // part of the message
    };
    // Tags are case-sensitive, and channel must be an integer from 0 to 65535.
    const Case cases[] = {
        {R"({"channel":0})", "missing field `type`"},
        {R"({"type":"Mono","channel":0})", "unknown variant `Mono`"},
        {R"({"type":"quad"})", "unknown variant `quad`"},
        {R"({"type":"mono"})", "missing field `channel`"},
        {R"({"type":"stereo","left":0})", "missing field `right`"},
        {R"({"type":"mono","channel":-1})", "expected u16"},
        {R"({"type":"mono","channel":65536})", "expected u16"},
        {R"({"type":"mono","channel":1.5})", "expected u16"},
        {R"({"type":"mono","channel":"0"})", "expected u16"},
        {R"({"type":7})", "expected the tag"},
        {R"("mono")", "expected an input assignment object"},
    };
    for (const auto& c : cases) {
        auto read = input_assignment_from_json(Json::parse(c.json));
        ASSERT_FALSE(read) << c.json;
        // Each expected text need only appear somewhere in the error message.
        EXPECT_NE(read.error().find(c.error), std::string::npos) << c.json << " -> " << read.error();
    }
}

TEST(InputAssignmentJson, AcceptsAChannelBeyondTheDevice) {
    // Whether the device has the channel is decided when capturing, not when reading.
    auto read = input_assignment_from_json(Json::parse(R"({"type":"mono","channel":3})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, InputAssignment{InputMono{3}});
}

}  // namespace
}  // namespace vorlane
