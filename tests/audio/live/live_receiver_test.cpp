#include "audio/live/live_receiver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "support/network_simulator_session.hpp"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using test::SimTime;

std::unique_ptr<LiveReceiver> make_receiver() {
    auto receiver = LiveReceiver::create();
    EXPECT_TRUE(receiver.has_value());
    return std::move(receiver.value());
}

// Packets of the sine, encoded once for the tests that push by hand.
const std::vector<std::vector<uint8_t>>& sine_packets() {
    static const auto packets = [] {
        test::SimSender sender({.expected_loss_percent = 5});
        std::vector<std::vector<uint8_t>> encoded;
        for (size_t i = 0; i < 200; ++i) encoded.push_back(sender.encode(test::test_frame(test::TestSignal::sine, i)));
        return encoded;
    }();
    return packets;
}

double rms(std::span<const float> samples) {
    double sum = 0.0;
    for (float x : samples) sum += double(x) * x;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

void record(const std::string& key, double value) {
    ::testing::Test::RecordProperty(key, fmt::format("{:.3f}", value));
    fmt::print("  {} = {:.3f}\n", key, value);
}

TEST(LiveReceiver, RefusesPacketsItCannotHold) {
    auto receiver = make_receiver();
    const std::vector<uint8_t> too_long(kMaxOpusPacketBytes + 1, 0);
    EXPECT_EQ(receiver->push(0, {}, {}), std::unexpected(LiveReceiver::PushError::empty_packet));
    EXPECT_EQ(receiver->push(0, too_long, {}), std::unexpected(LiveReceiver::PushError::packet_too_large));
    // Nothing pulls, so the hand-over queue fills.
    for (uint32_t s = 0; s < LiveReceiver::kSlots; ++s) ASSERT_TRUE(receiver->push(s, sine_packets()[s], {}));
    EXPECT_EQ(receiver->push(LiveReceiver::kSlots, sine_packets()[0], {}),
              std::unexpected(LiveReceiver::PushError::queue_full));
    EXPECT_EQ(receiver->counters().queue_full, 1u);
}

TEST(LiveReceiver, EveryPullWritesExactlyTheFramesAskedFor) {
    // Sizes straddling the 960-frame packet, pulled before priming, while playing and after the
    // packets run out.
    auto receiver = make_receiver();
    constexpr float kUntouched = std::numeric_limits<float>::quiet_NaN();
    uint32_t sequence = 0;
    for (size_t frames : {1u, 255u, 256u, 959u, 960u, 961u, 4096u, 7u, 3000u, 5000u}) {
        SCOPED_TRACE(frames);
        std::vector<float> out(frames * 2 + 8, kUntouched);
        receiver->pull(out.data(), frames);
        EXPECT_TRUE(std::ranges::none_of(std::span(out).first(frames * 2), [](float x) { return std::isnan(x); }));
        EXPECT_TRUE(std::ranges::all_of(std::span(out).subspan(frames * 2), [](float x) { return std::isnan(x); }));
        for (int i = 0; i < 3 && sequence < 12; ++i) ASSERT_TRUE(receiver->push(sequence, sine_packets()[sequence], {}));
        ++sequence;
    }
}

// Pushes and pulls by hand on a virtual clock: one 20 ms turn of output per packet, each packet
// arriving as if over a link of constant delay.
class HandDriven {
public:
    explicit HandDriven(const std::vector<std::vector<uint8_t>>& packets = sine_packets())
        : receiver_(make_receiver()), packets_(packets) {}

    void arrive(uint32_t sequence, size_t packet) {
        ASSERT_TRUE(receiver_->push(sequence, packets_[packet], test::virtual_time_point(20ms * packet)));
    }
    void arrive(uint32_t sequence) { arrive(sequence, sequence); }
    std::vector<float> turn() {
        std::vector<float> out(LiveReceiver::kFrameFrames * 2);
        receiver_->pull(out.data(), LiveReceiver::kFrameFrames);
        return out;
    }
    LiveReceiver::Counters counters() const { return receiver_->counters(); }

private:
    std::unique_ptr<LiveReceiver> receiver_;
    const std::vector<std::vector<uint8_t>>& packets_;
};

TEST(LiveReceiver, ConcealsALostPacketAndDropsItWhenItComesTooLate) {
    HandDriven link;
    link.arrive(0);
    // Each packet arrives a turn ahead of its own. Packet 3 is lost: when its turn comes packet 4
    // is there to conceal it from.
    for (uint32_t s = 0; s < 40; ++s) {
        if (s + 1 != 3) link.arrive(s + 1);
        const double level = rms(link.turn());
        if (s > 0) {
            EXPECT_GT(level, 0.2) << "turn " << s;
        }
    }
    EXPECT_EQ(link.counters().concealed_frames, 1u);
    EXPECT_EQ(link.counters().underruns, 0u);
    link.arrive(3);
    link.turn();
    EXPECT_EQ(link.counters().dropped_late, 1u);
}

TEST(LiveReceiver, ConcealsFromTheNextPacketsRedundancyWhenItIsThereElseExtrapolates) {
    // A speech coder at a low rate, unlike music at 128 kbit/s, puts a coarse copy of each frame
    // into the next packet, so the two ways of concealing differ.
    static const auto packets = [] {
        test::SimSender sender({.expected_loss_percent = 20, .bitrate = 24000, .application = OPUS_APPLICATION_VOIP});
        std::vector<std::vector<uint8_t>> encoded;
        for (size_t i = 0; i < 100; ++i) encoded.push_back(sender.encode(test::test_frame(test::TestSignal::voice, i)));
        return encoded;
    }();
    // What a decoder makes of frame `lost` after playing everything before it, either way.
    struct Reference {
        std::vector<float> from_next, extrapolated;
    };
    const auto reference = [&](uint32_t lost) {
        auto a = test::SimDecoder(), b = test::SimDecoder();
        for (uint32_t s = 0; s < lost; ++s) {
            a.decode(packets[s]);
            b.decode(packets[s]);
        }
        return Reference{a.decode_redundancy(packets[lost + 1]), b.extrapolate()};
    };
    uint32_t lost = 40;
    while (lost < 90 && reference(lost).from_next == reference(lost).extrapolated) ++lost;
    ASSERT_LT(lost, 90u) << "no packet carries a copy of the one before";
    const Reference expected = reference(lost);

    struct Case {
        const char* name;
        uint32_t lost_in_a_row;
        const std::vector<float>& output;
    };
    for (const Case c : {Case{"the next packet is there", 1, expected.from_next},
                         Case{"the next packet is lost too", 2, expected.extrapolated}}) {
        SCOPED_TRACE(c.name);
        HandDriven link(packets);
        link.arrive(0);
        for (uint32_t s = 0; s < lost; ++s) {
            if (s + 1 < lost) link.arrive(s + 1);
            link.turn();
        }
        if (c.lost_in_a_row == 1) link.arrive(lost + 1);
        EXPECT_EQ(link.turn(), c.output);
        EXPECT_EQ(link.counters().concealed_frames, 1u);
    }
}

TEST(LiveReceiver, SequenceZeroAfterALongRunStartsAfresh) {
    HandDriven link;
    for (uint32_t s = 0; s < 100; ++s) {
        link.arrive(s);
        link.turn();
    }
    // The new sender's first packets go to the start; nothing is dropped as late.
    for (uint32_t n = 0; n < 50; ++n) {
        link.arrive(n, 100 + n);
        const double level = rms(link.turn());
        if (n > 2) {
            EXPECT_GT(level, 0.2) << "turn " << n;
        }
    }
    EXPECT_EQ(link.counters().dropped_late, 0u);
}

struct Figures {
    LiveReceiver::Counters counters{};
    test::LinkStats link;
    size_t silent_gaps = 0;  // runs of at least 20 ms of silence once sound has begun
    size_t max_depth = 0;    // after the first minute, when `settle` is set
    size_t max_target = 0;
};

// Runs a sine session and follows the output's level and the receiver's depth.
Figures run_sine(const test::SessionConfig& config, SimTime settle = 0s) {
    auto receiver = make_receiver();
    Figures figures;
    bool sounding = false;
    size_t silent_frames = 0;
    figures.link = test::run_session(config, *receiver, [&](SimTime at, std::span<const float> chunk) {
        const bool silent = rms(chunk) < 0.01;
        sounding = sounding || !silent;
        silent_frames = silent && sounding ? silent_frames + chunk.size() / 2 : 0;
        if (silent_frames >= test::kSimFrameFrames && silent_frames - chunk.size() / 2 < test::kSimFrameFrames) {
            ++figures.silent_gaps;
        }
        const auto counters = receiver->counters();
        if (at >= settle) figures.max_depth = std::max(figures.max_depth, counters.depth);
        figures.max_target = std::max(figures.max_target, counters.target_depth);
    });
    figures.counters = receiver->counters();
    return figures;
}

TEST(LiveReceiver, ConcealsRandomLossWithoutSilentGaps) {
    for (double loss : {0.01, 0.05}) {
        SCOPED_TRACE(loss);
        test::SessionConfig config;
        config.link = {.delay = 15ms, .jitter = 2ms, .loss_rate = loss, .seed = 7};
        config.expected_loss_percent = static_cast<int>(loss * 100);
        config.duration = 120s;
        const Figures figures = run_sine(config);
        const auto& c = figures.counters;
        fmt::print("{:.0f}% loss:\n", loss * 100);
        record(fmt::format("loss_{:.0f}_lost_packets", loss * 100), static_cast<double>(figures.link.lost));
        record(fmt::format("loss_{:.0f}_concealed_share", loss * 100),
               static_cast<double>(c.concealed_frames) / static_cast<double>(figures.link.sent));
        record(fmt::format("loss_{:.0f}_underruns", loss * 100), static_cast<double>(c.underruns));
        EXPECT_EQ(figures.silent_gaps, 0u);
        // Every loss shows as a made-up frame (a loss before the first packet needs none).
        EXPECT_GE(c.concealed_frames + 1, figures.link.lost);
        // Only losses of several packets in a row can leave nothing to conceal from.
        EXPECT_LT(c.underruns, figures.link.lost / 4 + 1);
        EXPECT_EQ(c.dropped_late, 0u);
    }
}

TEST(LiveReceiver, TargetDepthRisesWithJitterAndFallsOnceItCalms) {
    struct Case {
        test::JitterShape shape;
        SimTime jitter;
    };
    for (const Case c : {Case{test::JitterShape::uniform, 5ms}, Case{test::JitterShape::uniform, 20ms},
                         Case{test::JitterShape::stalls, 60ms}}) {
        const char* shape = c.shape == test::JitterShape::uniform ? "uniform" : "stalls";
        SCOPED_TRACE(fmt::format("{} {} ms", shape, c.jitter.count() / 1000000));
        test::LinkConfig calm{.delay = 15ms, .seed = 3};
        test::LinkConfig rough = calm;
        rough.jitter = c.jitter;
        rough.jitter_shape = c.shape;

        auto receiver = make_receiver();
        test::SessionConfig config;
        config.link = calm;
        config.changes = {{30s, rough}, {90s, calm}};
        config.duration = 180s;
        size_t calm_target = 0, rough_target = 0, rough_depth_sum = 0, rough_turns = 0;
        test::run_session(config, *receiver, [&](SimTime at, std::span<const float>) {
            const auto counters = receiver->counters();
            if (at < 30s) calm_target = counters.target_depth;
            if (at >= 60s && at < 90s) {
                rough_target = std::max(rough_target, counters.target_depth);
                rough_depth_sum += counters.depth;
                ++rough_turns;
            }
        });
        const auto after = receiver->counters();
        fmt::print("{} jitter {} ms:\n", shape, c.jitter.count() / 1000000);
        const auto key = fmt::format("{}_{}ms", shape, c.jitter.count() / 1000000);
        record(key + "_target_calm", static_cast<double>(calm_target));
        record(key + "_target_rough", static_cast<double>(rough_target));
        record(key + "_mean_depth_rough", static_cast<double>(rough_depth_sum) / static_cast<double>(rough_turns));
        record(key + "_target_calm_again", static_cast<double>(after.target_depth));
        record(key + "_underruns", static_cast<double>(after.underruns));
        EXPECT_GT(rough_target, calm_target);
        EXPECT_EQ(after.target_depth, calm_target);
    }
}

TEST(LiveReceiver, DepthStaysBoundedForAnHourUnderClockDrift) {
    for (double ppm : {100.0, -100.0}) {
        SCOPED_TRACE(ppm);
        test::SessionConfig config;
        config.link = {.delay = 15ms, .jitter = 2ms, .seed = 11};
        config.drift_ppm = ppm;
        config.duration = 3600s;
        config.distinct_frames = 250;
        const Figures figures = run_sine(config, 60s);
        const auto& c = figures.counters;
        fmt::print("{:+.0f} ppm:\n", ppm);
        const auto key = fmt::format("drift_{:+.0f}ppm", ppm);
        record(key + "_max_depth", static_cast<double>(figures.max_depth));
        record(key + "_concealed", static_cast<double>(c.concealed_frames));
        record(key + "_skipped", static_cast<double>(c.skipped));
        record(key + "_underruns", static_cast<double>(c.underruns));
        // 100 ppm over an hour is 0.36 s, 18 packets: it must be made up or left out, not pile up.
        EXPECT_LE(figures.max_depth, figures.max_target + 2);
        EXPECT_LE(c.underruns, 2u);
        EXPECT_EQ(figures.silent_gaps, 0u);
        if (ppm > 0) {
            EXPECT_GE(c.concealed_frames, 17u);
        } else {
            EXPECT_GE(c.skipped, 17u);
        }
    }
}

TEST(LiveReceiver, LatencyOnACleanLinkIsTheDelayPlusAboutTwoPackets) {
    constexpr SimTime kDelay = 15ms;
    test::SessionConfig config;
    config.link = {.delay = kDelay, .seed = 5};
    config.signal = test::TestSignal::clicks;
    config.duration = 60s;
    auto receiver = make_receiver();
    std::vector<SimTime> heard;
    test::run_session(config, *receiver, [&](SimTime at, std::span<const float> chunk) {
        for (size_t f = 0; f < chunk.size() / 2; ++f) {
            const SimTime t = at + std::chrono::nanoseconds(static_cast<int64_t>(f * 1'000'000'000ull / 48000));
            // One onset per click: they are 500 ms apart.
            if (std::abs(chunk[f * 2]) > 0.3f && (heard.empty() || t - heard.back() > 250ms)) heard.push_back(t);
        }
    });
    ASSERT_GE(heard.size(), 100u);
    // A click sits mid-frame and comes out of the decoder the codec's look-ahead late; its packet
    // leaves when the frame is complete. What is left is the wait from send to the packet's first
    // sample being pulled.
    const SimTime lookahead = test::SimSender({}).lookahead();
    const SimTime click_offset = std::chrono::duration_cast<SimTime>(
        std::chrono::duration<double>(static_cast<double>(test::kClickOffsetFrames) / test::kSimRate));
    SimTime shortest = SimTime::max(), longest = SimTime::min();
    for (const SimTime t : heard) {
        const auto frame = static_cast<int64_t>((t - kDelay) / (test::kSimFrameDuration * test::kClickEveryFrames)) *
                           static_cast<int64_t>(test::kClickEveryFrames);
        const SimTime sent = test::kSimFrameDuration * (frame + 1);
        const SimTime pulled = t - click_offset - lookahead;
        shortest = std::min(shortest, pulled - sent);
        longest = std::max(longest, pulled - sent);
    }
    const auto ms = [](SimTime t) { return std::chrono::duration<double, std::milli>(t).count(); };
    fmt::print("clean link, {} ms delay:\n", ms(kDelay));
    record("clean_send_to_pulled_ms_min", ms(shortest));
    record("clean_send_to_pulled_ms_max", ms(longest));
    record("clean_frame_start_captured_to_heard_ms", ms(longest + test::kSimFrameDuration + lookahead));
    record("clean_target_depth", static_cast<double>(receiver->counters().target_depth));
    EXPECT_EQ(receiver->counters().concealed_frames, 0u);
    // The link's delay, then at most the packet held ahead for concealment and one pull chunk.
    const SimTime chunk = std::chrono::duration_cast<SimTime>(
        std::chrono::duration<double>(static_cast<double>(config.pull_frames) / test::kSimRate));
    EXPECT_GE(shortest, kDelay);
    EXPECT_LE(longest, kDelay + test::kSimFrameDuration + chunk);
}

TEST(LiveReceiver, AfterAnOutageResumesAtTheTargetDepthInsteadOfConcealingEveryLostPacket) {
    test::SessionConfig config;
    // Outages of 50 packets (one second), a few a minute.
    config.link = {.delay = 15ms, .loss_rate = 0.001, .loss_burst = 50, .seed = 9};
    config.duration = 300s;
    const Figures figures = run_sine(config);
    fmt::print("outages:\n");
    record("outage_lost_packets", static_cast<double>(figures.link.lost));
    record("outage_concealed", static_cast<double>(figures.counters.concealed_frames));
    record("outage_max_depth", static_cast<double>(figures.max_depth));
    ASSERT_GE(figures.link.lost, 100u);
    EXPECT_LE(figures.max_depth, figures.max_target + 3);
    // Each outage is filled once, as it happens, not a second time once packets flow again.
    EXPECT_LE(figures.counters.concealed_frames, figures.link.lost + figures.link.lost / 10);
}

}  // namespace
}  // namespace vorlane
