// A sender on the real engine, on a JACK server's dummy device: while the transport plays a
// file, its mix leaves as numbered Opus packets that decode to what was played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/core/command_registry.hpp"
#include "audio/codec/opus.hpp"
#include "stream_support.hpp"
#include "support/files.hpp"
#include "support/jack_test.hpp"
#include "support/test_signals.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

// A fixed track id, used only as the key that load_audio_file files the WAV under.
constexpr const char* kTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

class StreamingOnJack : public test::JackTest {};

TEST_F(StreamingOnJack, ASenderEmitsNumberedPacketsOfThePlayingMix) {
    test::TempDir dir;
    auto path = dir / "tone.wav";
    // 48000 × 20 frames is 20 s of a stereo 440 Hz sine at amplitude 0.5, written as float WAV, so
    // the file is still playing when the 50 packets have been counted.
    test::write_wav(path, test::sine(48000 * 20, 2, 440.0, 48000, 0.5), 2, 48000, test::kFloatWav);
    test::RecordingSink events;
    HeadlessDesktop desktop;
    AudioState state;
    CommandRegistry registry(state, events, desktop);
    auto ok = [&](std::string_view name, Json args = Json::object()) {
        auto result = registry.call(name, args);
        ASSERT_TRUE(result) << name << ": " << result.error();
    };

    ok("init_audio_engine", {{"sampleRate", 48000}});
    ok("load_audio_file", {{"trackId", kTrack}, {"filePath", path.string()}});
    ok("start_stream_sender", {{"sampleRate", 48000}});
    // The sender is started before play, so any packet here would mean it sends while the
    // transport is stopped.
    EXPECT_EQ(test::sent_packets(events).size(), 0u) << "nothing is sent while stopped";
    ok("transport_play");
    // The wait ends at the 50th packet; packets after it may still arrive before stop_streaming.
    ASSERT_TRUE(test::wait_until([&] { return test::sent_packets(events).size() >= 50; }));
    ok("stop_streaming");
    ok("transport_stop");

    // The packets are read only after both stops, so the list is final when its numbering is
    // checked.
    const auto packets = test::sent_packets(events);
    EXPECT_TRUE(test::numbered_from_zero(packets));
    auto decoder = OpusDecoder::create(48000, 2);
    ASSERT_TRUE(decoder);
    float loudest = 0.0f;
    // 1920 floats are 960 stereo frames, 20 ms at 48 kHz; every packet must decode to exactly one
    // such frame.
    std::vector<float> frame(1920);
    for (const auto& packet : packets) {
        auto decoded = decoder->decode_frame(packet.opus, frame);
        ASSERT_TRUE(decoded) << "packet " << packet.sequence;
        ASSERT_EQ(*decoded, 1920u);
        for (float s : frame) loudest = std::max(loudest, std::fabs(s));
    }
    // A peak within 0.05 of the file's 0.5 shows the decoded mix is the played tone, not silence
    // or noise.
    EXPECT_NEAR(loudest, 0.5f, 0.05f) << "the tone, before the master volume";
}

}  // namespace
}  // namespace vorlane
