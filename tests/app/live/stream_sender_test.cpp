// The sender's own behaviour: refusal when it could never send, and a bounded backlog.
#include <gtest/gtest.h>

#include <vector>

#include "app/live/stream_encoder.hpp"
#include "app/live/stream_sender.hpp"
#include "support/recording_sink.hpp"
#include "support/stderr_capture.hpp"

namespace vorlane {
namespace {

// A sender whose encoder cannot be built would sit in place emitting nothing while the
// engine kept feeding it: it is refused with the reason, and no worker starts.
TEST(StreamSender, IsRefusedWithTheReasonWhenItsEncoderCannotBeBuilt) {
    for (uint32_t rate : {0u, 1u, 48000u * 257}) {
        SCOPED_TRACE(rate);
        test::StderrCapture logs;
        test::RecordingSink events;
        auto sender = StreamSender::start(events, rate);
        ASSERT_FALSE(sender);
        EXPECT_EQ(sender.error(), "failed to create resampler");
        EXPECT_TRUE(logs.contains("[stream-sender] failed to create encoder: failed to create resampler"));
        EXPECT_FALSE(logs.contains("[stream-sender] thread started"));
    }
}

// A worker that falls behind keeps the newest second of stereo: the loud start is gone.
TEST(StreamEncoder, KeepsOnlyTheNewestSamplesWhenBehind) {
    auto encoder = StreamEncoder::create(48000);
    ASSERT_TRUE(encoder) << encoder.error();
    std::vector<float> loud(12000, 0.9f);
    std::vector<float> quiet(StreamEncoder::kProjectBufferCap, 0.0f);
    encoder->add(loud);
    encoder->add(quiet);
    EXPECT_EQ(encoder->project_buffered(), StreamEncoder::kProjectBufferCap);
    size_t emitted = 0;
    encoder->encode([&](std::span<const uint8_t>) { ++emitted; });
    EXPECT_EQ(emitted, StreamEncoder::kProjectBufferCap / 1920);
    EXPECT_EQ(encoder->packets(), emitted);
    EXPECT_EQ(encoder->take_peak(), 0.0f);

    // One add larger than the cap keeps its own newest samples.
    std::vector<float> burst(StreamEncoder::kProjectBufferCap + 1920, 0.0f);
    std::fill_n(burst.begin(), 1920, 0.9f);
    encoder->add(burst);
    encoder->encode([](std::span<const uint8_t>) {});
    EXPECT_EQ(encoder->take_peak(), 0.0f);
}

}  // namespace
}  // namespace vorlane
