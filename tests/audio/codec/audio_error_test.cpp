/*
 * Checks the display text of seven AudioError factory results by building each error in a table
 * and comparing its to_string output with the exact string expected.
 */
#include "audio/codec/audio_error.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(AudioError, DisplayTextOfEveryKind) {
    struct Case {
        AudioError error;
        const char* text;
    };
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
        // Each row must render exactly its text, with any prefix and payload included, so a change
        // to one kind's wording fails only that row.
        EXPECT_EQ(c.error.to_string(), c.text);
    }
}

}  // namespace
}  // namespace vorlane
