// Sender to receiver in one process, with real Opus and the real converters: what leaves
// the sender's ring comes out of the receiver's ring, one block per packet, at the same rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <numbers>
#include <thread>
#include <fmt/format.h>

#include "app/live/stream_decoder.hpp"
#include "app/live/stream_receiver.hpp"
#include "app/live/stream_sender.hpp"
#include "audio/codec/opus.hpp"
#include "stream_support.hpp"
#include "support/stderr_capture.hpp"
#include "support/test_signals.hpp"
#include "support/wait.hpp"

namespace vorlane {
namespace {

constexpr double kTone = 440.0;
constexpr double kAmplitude = 0.5;

// Frames of one 20 ms packet at `rate`, rounded up.
size_t chunk_frames(uint32_t rate) { return (size_t{960} * rate + 47999) / 48000; }

// Opus packets of a 48 kHz stereo sine, as a sender makes them.
std::vector<std::vector<uint8_t>> encoded_sine(size_t packets) {
    auto encoder = OpusEncoder::create(48000, 2, 128000);
    EXPECT_TRUE(encoder);
    auto samples = test::sine(packets * 960, 2, kTone, 48000, kAmplitude);
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> scratch(kMaxOpusPacketBytes);
    for (size_t p = 0; p < packets; ++p) {
        auto n = encoder->encode_frame(std::span<const float>(samples).subspan(p * 1920, 1920), scratch);
        EXPECT_TRUE(n);
        out.emplace_back(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    return out;
}

// Below 48 kHz one packet never feeds a whole conversion step: each packet must still yield
// its own block, so the jitter buffer sees no packet as lost, and the blocks add up to the
// rate's exact share of the frames decoded.
TEST(StreamDecoder, EveryPacketYieldsOneBlockOfItsShareAtEveryRate) {
    const auto packets = encoded_sine(60);
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 88200u, 96000u}) {
        SCOPED_TRACE(rate);
        auto decoder = StreamDecoder::create(rate);
        ASSERT_TRUE(decoder) << decoder.error();
        EXPECT_EQ(decoder->max_block_samples(), 2 * chunk_frames(rate));
        size_t total = 0;
        for (size_t k = 0; k < packets.size(); ++k) {
            auto block = decoder->decode(packets[k]);
            ASSERT_TRUE(block) << block.error();
            ASSERT_FALSE(block->empty()) << "packet " << k;
            ASSERT_LE(block->size(), decoder->max_block_samples());
            total += block->size();
            ASSERT_EQ(total, 2 * ((k + 1) * 960 * uint64_t{rate} / 48000)) << "packet " << k;
        }
    }
}

TEST(StreamDecoder, APacketThatDoesNotDecodeYieldsTheDecodersTextAndNoBlock) {
    auto decoder = StreamDecoder::create(44100);
    ASSERT_TRUE(decoder);
    const auto good = encoded_sine(2);
    ASSERT_TRUE(decoder->decode(good[0]));
    auto empty = decoder->decode({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "invalid Opus packet: empty packet");
    // The failure leaves the carried samples as they were: the next packet gets its full share.
    auto next = decoder->decode(good[1]);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->size(), 2u * 882);
}

class SenderToReceiver : public testing::TestWithParam<uint32_t> {};

// The sender's ring is fed as the engine's output callback feeds it and the receiver's ring
// is read as the callback reads it; in between, packets go from the sender's events to the
// receiver as the interface passes them.
TEST_P(SenderToReceiver, CarriesASineAtTheProjectRateOneBlockPerPacket) {
    const uint32_t rate = GetParam();
    const size_t input_frames = rate * 3 / 2;
    const auto input = test::sine(input_frames, 2, kTone, rate, kAmplitude);

    // The sender converts whole steps of one packet each; what is left of the input stays.
    size_t expected_packets = 0;
    while ((expected_packets + 1) * 960 * uint64_t{rate} / 48000 <= input_frames) ++expected_packets;

    test::StderrCapture logs;
    test::RecordingSink events;
    {
        auto sender = StreamSender::start(events, rate);
        ASSERT_TRUE(sender) << sender.error();
        const RingProducer& ring = (*sender)->send_end();
        for (size_t at = 0; at < input.size();) {
            // Within what the worker keeps when it drains, so none is dropped as a backlog.
            ASSERT_TRUE(test::wait_until([&] { return ring->capacity() - ring->write_available() <= 32768; }));
            at += ring->push(std::span<const float>(input).subspan(at, std::min<size_t>(2048, input.size() - at)));
        }
        ASSERT_TRUE(test::wait_until([&] { return events.count() >= expected_packets; }))
            << events.count() << " of " << expected_packets;
    }  // the worker is joined here: nothing more will come
    const auto packets = test::sent_packets(events);
    ASSERT_EQ(packets.size(), expected_packets);
    EXPECT_TRUE(test::numbered_from_zero(packets));
    EXPECT_TRUE(logs.contains(fmt::format("[stream-sender] thread started, project_rate={} needs_resample={}", rate,
                                          rate != 48000)));
    EXPECT_TRUE(logs.contains(fmt::format("[stream-sender] thread stopped, total packets={}", expected_packets)));

    auto receiver = StreamReceiver::create(rate, 512);
    ASSERT_TRUE(receiver) << receiver.error();
    const RingConsumer& out = (*receiver)->receive_end();
    std::vector<float> output;
    auto play = [&] {
        std::vector<float> buffer(out->read_available());
        output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(out->pop(buffer)));
    };
    const size_t block = 2 * 960 * uint64_t{rate} / 48000;
    for (size_t k = 0; k < packets.size(); ++k) {
        // Never more than 30 packets ahead of playback, so the jitter buffer keeps them all.
        ASSERT_TRUE(test::wait_until([&] {
            play();
            return output.size() + 30 * block >= k * block;
        }));
        (*receiver)->receive_packet(packets[k].sequence, packets[k].opus);
    }
    // Every packet's block: the exact share of the frames the sender encoded.
    const size_t expected_output = 2 * (packets.size() * 960 * uint64_t{rate} / 48000);
    ASSERT_TRUE(test::wait_until([&] {
        play();
        return output.size() >= expected_output;
    }));
    play();
    EXPECT_EQ(output.size(), expected_output);
    const size_t output_frames = output.size() / 2;
    EXPECT_LE(input_frames - output_frames, chunk_frames(rate)) << "output frames " << output_frames;

    // The same tone at the same pitch and level once the codec has settled.
    const size_t first = output_frames / 4;
    const size_t end = output_frames * 3 / 4;
    for (uint16_t channel : {uint16_t{0}, uint16_t{1}}) {
        auto fit = test::fit_sine(output, 2, channel, first, end, kTone, rate);
        EXPECT_NEAR(fit.amplitudes[0], kAmplitude, 0.05) << "channel " << channel;
        EXPECT_LT(fit.residual_rms, 0.02) << "channel " << channel;
    }
}

struct Heard {
    double delay_seconds;  // from the tone's first packet leaving to its first sound
    double rms;            // of the tone once settled
};

// Packets of 200 ms of silence then a tone, handed to a receiver every 20 ms while a thread
// plays its ring every 256 frames, both on the real clock as the network and the device
// would; where the tone first sounds in what was played gives the delay.
Heard play_in_real_time(uint32_t rate, StreamReceiver::Mode mode) {
    constexpr size_t kSilentPackets = 10;
    constexpr size_t kPackets = 75;
    constexpr size_t kCallbackFrames = 256;
    auto encoder = OpusEncoder::create(48000, 2, 128000);
    EXPECT_TRUE(encoder);
    auto tone = test::sine(kPackets * 960, 2, kTone, 48000, kAmplitude);
    std::fill_n(tone.begin(), kSilentPackets * 1920, 0.0f);
    auto receiver = StreamReceiver::create(rate, kCallbackFrames, mode);
    EXPECT_TRUE(receiver) << receiver.error();
    if (!receiver) return {};

    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    const auto period = std::chrono::nanoseconds(uint64_t{kCallbackFrames} * 1'000'000'000 / rate);
    const size_t callbacks = (kPackets + 30) * 960 * uint64_t{rate} / 48000 / kCallbackFrames;
    std::vector<float> played(callbacks * kCallbackFrames * 2, 0.0f);
    std::thread device([&] {
        const RingConsumer& ring = (*receiver)->receive_end();
        for (size_t i = 0; i < callbacks; ++i) {
            std::this_thread::sleep_until(start + i * period);
            if (ring->read_available() >= kCallbackFrames * 2) {
                ring->pop(std::span<float>(played).subspan(i * kCallbackFrames * 2, kCallbackFrames * 2));
            }
        }
    });
    std::vector<uint8_t> scratch(kMaxOpusPacketBytes);
    for (size_t k = 0; k < kPackets; ++k) {
        auto n = encoder->encode_frame(std::span<const float>(tone).subspan(k * 1920, 1920), scratch);
        EXPECT_TRUE(n);
        std::this_thread::sleep_until(start + k * std::chrono::milliseconds(20));
        (*receiver)->receive_packet(static_cast<uint32_t>(k), std::span<const uint8_t>(scratch).first(*n));
    }
    device.join();

    auto first = std::ranges::find_if(played, [](float s) { return std::fabs(s) > 0.1f; });
    EXPECT_NE(first, played.end());
    const size_t onset = static_cast<size_t>(first - played.begin()) / 2;
    const size_t settled = onset + rate / 10;
    // A level rather than a fitted sine: the adaptive path may add or leave out a frame to
    // keep its depth, which shifts the phase but not the level.
    double sum = 0.0;
    for (size_t i = settled * 2; i < (settled + rate / 2) * 2; ++i) sum += double{played[i]} * played[i];
    return {.delay_seconds = static_cast<double>(onset) / rate - kSilentPackets * 0.020,
            .rms = std::sqrt(sum / static_cast<double>(rate))};
}

// The low-latency path plays the same tone, at its level, sooner than the specified buffer.
TEST(StreamReceiverModes, TheLowLatencyPathPlaysTheToneSoonerAtTheSameLevel) {
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const Heard specified = play_in_real_time(rate, StreamReceiver::Mode::specified);
        const Heard low = play_in_real_time(rate, StreamReceiver::Mode::low_latency);
        std::printf("%u Hz: delay %.1f ms specified, %.1f ms low-latency\n", rate, specified.delay_seconds * 1000,
                    low.delay_seconds * 1000);
        EXPECT_GT(specified.delay_seconds, 0.15);
        EXPECT_LT(low.delay_seconds, specified.delay_seconds - 0.08);
        EXPECT_GT(low.delay_seconds, 0.0);
        for (double rms : {specified.rms, low.rms}) EXPECT_NEAR(rms, kAmplitude / std::numbers::sqrt2, 0.03);
    }
}

INSTANTIATE_TEST_SUITE_P(ProjectRates, SenderToReceiver, testing::Values(44100u, 48000u, 96000u),
                         [](const auto& rate) { return std::to_string(rate.param); });

}  // namespace
}  // namespace vorlane
