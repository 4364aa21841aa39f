/*
 * Checks that frames_between turns two stream instants, in seconds, into a whole frame count at a
 * given sample rate. A fraction of a frame is truncated, but doubles that land a hair below a
 * whole count must still give that count. A later instant before the earlier one, or a NaN
 * instant, gives no count, and a huge gap saturates at the largest uint64_t.
 */
#include "audio/device/portaudio_stream.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vorlane {
namespace {

// One table row: what labels a failure, and frames is nullopt where no count may come back.
struct LatencyCase {
    const char* what;
    double earlier;
    double later;
    uint32_t sample_rate;
    std::optional<uint64_t> frames;
};

TEST(FramesBetween, ConvertsStreamInstantsToFrames) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LatencyCase cases[] = {
        {"equal instants", 3.5, 3.5, 48000, 0},
        {"one JACK period", 0.0, 512.0 / 48000, 48000, 512},
        // Doubles put many whole frame counts a hair below themselves: 1024 must not become 1023.
        {"whole frames late in a stream", 2.1333333333333333, 2.1333333333333333 + 1024.0 / 48000, 48000, 1024},
        {"whole frames at an odd rate", 1000.0 / 44100, 1000.0 / 44100 + 441.0 / 44100, 44100, 441},
        {"a fraction is truncated", 0.0, 10.7 / 48000, 48000, 10},
        {"later earlier than earlier", 1.0, 0.999, 48000, std::nullopt},
        {"unknown instant", nan, 1.0, 48000, std::nullopt},
        {"saturates", 0.0, 1e300, 48000, std::numeric_limits<uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frames_between(c.earlier, c.later, c.sample_rate), c.frames) << c.what;
    }
}

TEST(FramesBetween, WholeFrameLatenciesSurviveEveryBufferBoundary) {
    // The callback instant of buffer n is n × 512 frames; the playback instant 1024 later.
    for (uint64_t buffer = 0; buffer < 10000; ++buffer) {
        // The frame number buffer × 512 is formed in integers, so the division is the only
        // rounding; buffer 3 gives 1536 / 48000 = 0.032 s.
        double callback = static_cast<double>(buffer * 512) / 48000;
        double playback = callback + 1024.0 / 48000;
        // ASSERT stops at the first buffer that rounds wrong instead of reporting thousands.
        ASSERT_EQ(frames_between(callback, playback, 48000), 1024u) << "buffer " << buffer;
    }
}

}  // namespace
}  // namespace vorlane
