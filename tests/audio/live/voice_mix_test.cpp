// The talkback room's voices on the network simulator's virtual clock: three speakers, each
// over a lossy, jittery link of its own, mixed as the room's mixing thread would.
#include "audio/live/voice_mix.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/network_simulator_session.hpp"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using test::SimTime;

// One remote talker. Its id names its voice in the mix, and it has its own encoder and its own
// simulated link.
struct Speaker {
    std::string id;
    test::SimSender sender{{.expected_loss_percent = 2, .bitrate = 32000, .application = OPUS_APPLICATION_VOIP}};
    test::Link link;
};

struct Heard {
    std::vector<float> mixed;  // the whole mix, interleaved stereo
    size_t lost = 0;
    // Counts chunks that came out all zeros after some earlier chunk had a non-zero sample.
    size_t silent_chunks_after_start = 0;
};

// Runs `seconds` of three speakers saying the test voice into `mix`, pulling 256 frames at a time.
Heard run_room(VoiceMix& mix, SimTime duration, double loss_rate) {
    std::vector<Speaker> speakers;
    for (int k = 0; k < 3; ++k) {
        // Seeds 1 to 3 give each link its own pattern of jitter and loss.
        speakers.push_back({.id = fmt::format("speaker-{}", k),
                            .link = test::Link({.delay = 10ms, .jitter = 15ms, .loss_rate = loss_rate,
                                                .seed = static_cast<uint64_t>(k + 1)})});
    }
    constexpr size_t kChunk = 256;
    // 256 frames at 48 kHz is 256 × 10⁹ / 48000 = 5333333 ns, about 5.33 ms per pulled chunk.
    const SimTime chunk_time = SimTime(kChunk * 1'000'000'000ull / 48000);
    Heard heard;
    std::vector<float> chunk(kChunk * 2);
    uint32_t frame = 0;
    for (SimTime now{0}; now < duration; now += chunk_time) {
        // Sends every frame whose end time has passed; frame f leaves at (f + 1) ×
        // kSimFrameDuration. With 20 ms frames, nothing is sent in the chunk at 5.33 ms, and frame
        // 0 goes out in the chunk at 21.33 ms.
        while (test::kSimFrameDuration * (frame + 1) <= now) {
            for (Speaker& s : speakers) {
                s.link.send(frame, s.sender.encode(test::test_frame(test::TestSignal::voice, frame)),
                            test::kSimFrameDuration * (frame + 1));
            }
            ++frame;
        }
        for (Speaker& s : speakers) {
            // Hands over only the arrivals due by now. The first one due later stays on the link
            // for a later chunk.
            while (auto arrival = s.link.next_arrival()) {
                if (*arrival > now) break;
                auto delivery = s.link.take_next();
                EXPECT_TRUE(mix.push(s.id, delivery.sequence, delivery.payload, test::virtual_time_point(*arrival)));
            }
        }
        mix.mix(chunk.data(), kChunk);
        const bool silent = std::ranges::all_of(chunk, [](float v) { return v == 0.0f; });
        // Silence before the first sound is the receivers still filling, so it is not counted.
        if (silent && !heard.mixed.empty() && std::ranges::any_of(heard.mixed, [](float v) { return v != 0.0f; })) {
            ++heard.silent_chunks_after_start;
        }
        heard.mixed.insert(heard.mixed.end(), chunk.begin(), chunk.end());
    }
    // Losses are summed over all three links.
    for (const Speaker& s : speakers) heard.lost += s.link.stats().lost;
    return heard;
}

TEST(VoiceMix, ThreeSpeakersOverLossyLinksAreAllHeardWithEveryLossConcealed) {
    VoiceMix mix;
    const Heard heard = run_room(mix, 20s, 0.02);
    const auto voices = mix.voices();
    ASSERT_EQ(voices.size(), 3u);
    uint64_t concealed = 0;
    for (const auto& voice : voices) {
        EXPECT_TRUE(voice.speaking) << voice.speaker;
        concealed += voice.concealed_frames;
    }
    ASSERT_GT(heard.lost, 0u);
    // Each lost frame is made up by its voice's decoder, not left silent; jitter may add a few.
    EXPECT_GE(concealed, heard.lost);
    EXPECT_LE(concealed, heard.lost + 30);
    EXPECT_EQ(heard.silent_chunks_after_start, 0u);
    // No mixed sample leaves the range [−1, 1].
    EXPECT_TRUE(std::ranges::all_of(heard.mixed, [](float v) { return v >= -1.0f && v <= 1.0f; }));
}

TEST(VoiceMix, TheVolumeScalesTheVoicesAndTheSumIsLimited) {
    const auto frames = [] {
        test::SimSender sender({});
        std::vector<std::vector<uint8_t>> out;
        for (uint32_t i = 0; i < 50; ++i) out.push_back(sender.encode(test::test_frame(test::TestSignal::sine, i)));
        return out;
    }();
    // Pushes the same 50 sine packets for each of `speakers` voices and mixes one 960-frame
    // packet's worth per step. It returns the largest absolute sample seen.
    auto loudest = [&](float volume, int speakers) {
        VoiceMix mix;
        mix.set_volume(volume);
        std::vector<float> chunk(960 * 2);
        float peak = 0.0f;
        for (uint32_t i = 0; i < frames.size(); ++i) {
            for (int s = 0; s < speakers; ++s) {
                EXPECT_TRUE(mix.push(fmt::format("s{}", s), i, frames[i], test::virtual_time_point(i * 20ms)));
            }
            mix.mix(chunk.data(), 960);
            for (float v : chunk) peak = std::max(peak, std::fabs(v));
        }
        return peak;
    };
    EXPECT_NEAR(loudest(1.0f, 1), 0.5f, 0.05f);
    EXPECT_NEAR(loudest(0.5f, 1), 0.25f, 0.03f);
    EXPECT_EQ(loudest(0.0f, 1), 0.0f);
    // Three in-phase voices at half scale would sum to 1.5, so the limit holds the peak at exactly
    // 1.0.
    EXPECT_EQ(loudest(1.0f, 3), 1.0f) << "three half-scale sines in phase reach the limit and stop there";
}

TEST(VoiceMix, ASpeakerWhoLeavesIsRemovedAndTheMixHoldsAtMostSixteen) {
    test::SimSender sender({});
    const auto packet = sender.encode(test::test_frame(test::TestSignal::sine, 0));
    VoiceMix mix;
    // Fills every slot with voices named "0" upward. The next new speaker is refused until
    // removing "3" frees a slot.
    for (size_t s = 0; s < VoiceMix::kMaxVoices; ++s) EXPECT_TRUE(mix.push(std::to_string(s), 0, packet, {}));
    EXPECT_FALSE(mix.push("one too many", 0, packet, {}));
    mix.remove("3");
    EXPECT_EQ(mix.voices().size(), VoiceMix::kMaxVoices - 1);
    EXPECT_TRUE(mix.push("one too many", 0, packet, {}));
}

}  // namespace
}  // namespace vorlane
