// Drives a live receiver through the network simulator: a sender encodes a test signal with the
// real Opus encoder (20 ms frames, 48 kHz stereo, 128 kbit/s, in-band FEC), sends each packet
// over a Link as its frame completes, and the receiver's output is pulled in fixed chunks on
// the receiver's own (possibly drifting) clock. Runs as fast as the codec allows.
#pragma once

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <stdexcept>
#include <vector>

#include "audio/live/live_receiver.hpp"
#include "support/network_simulator.hpp"

namespace vorlane::test {

inline constexpr size_t kSimChannels = 2;
inline constexpr double kSimRate = 48000.0;
inline constexpr size_t kSimFrameFrames = 960;
inline constexpr SimTime kSimFrameDuration = std::chrono::milliseconds(20);

enum class TestSignal {
    sine,   // 440 Hz at half scale; five frames hold a whole number of cycles
    clicks, // a 1 ms 2 kHz burst at the middle of every 25th frame (every 500 ms), silence between
    voice,  // a gliding, swelling low tone with a little noise, which a speech coder takes for a voice
};

inline constexpr size_t kClickEveryFrames = 25;
inline constexpr size_t kClickOffsetFrames = kSimFrameFrames / 2;

// One frame (interleaved stereo) of `signal`, the `index`-th of the stream.
inline std::vector<float> test_frame(TestSignal signal, size_t index) {
    std::vector<float> samples(kSimFrameFrames * kSimChannels, 0.0f);
    for (size_t f = 0; f < kSimFrameFrames; ++f) {
        const size_t n = index * kSimFrameFrames + f;
        const double t = static_cast<double>(n) / kSimRate;
        double value = 0.0;
        if (signal == TestSignal::sine) {
            value = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * t);
        } else if (signal == TestSignal::voice) {
            const double pitch = 150.0 + 50.0 * std::sin(2 * std::numbers::pi * 2.0 * t);
            const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * t);
            const double noise = static_cast<double>((n * 2654435761u) % 2001) / 1000.0 - 1.0;
            value = 0.3 * std::sin(2 * std::numbers::pi * pitch * t) * swell + 0.02 * noise;
        } else if (index % kClickEveryFrames == 0 && f >= kClickOffsetFrames && f < kClickOffsetFrames + 48) {
            value = 0.8 * std::sin(2 * std::numbers::pi * 2000.0 * static_cast<double>(f - kClickOffsetFrames) / kSimRate);
        }
        for (size_t c = 0; c < kSimChannels; ++c) samples[f * kSimChannels + c] = static_cast<float>(value);
    }
    return samples;
}

struct EncoderSettings {
    int expected_loss_percent = 0;
    int32_t bitrate = 128000;
    int application = OPUS_APPLICATION_AUDIO;
};

// The encoder as the sender sets it up for a lossy link: in-band FEC on, told the loss to expect.
class SimSender {
public:
    explicit SimSender(const EncoderSettings& settings) {
        int error = OPUS_OK;
        encoder_.reset(opus_encoder_create(static_cast<opus_int32>(kSimRate), kSimChannels, settings.application, &error));
        if (error != OPUS_OK) throw std::runtime_error(opus_strerror(error));
        opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(settings.bitrate));
        opus_encoder_ctl(encoder_.get(), OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(encoder_.get(), OPUS_SET_PACKET_LOSS_PERC(settings.expected_loss_percent));
    }

    // The codec's delay: decoded audio comes out this much later than it went in.
    SimTime lookahead() const {
        opus_int32 samples = 0;
        opus_encoder_ctl(encoder_.get(), OPUS_GET_LOOKAHEAD(&samples));
        return SimTime(static_cast<int64_t>(samples) * 1'000'000'000 / static_cast<int64_t>(kSimRate));
    }

    std::vector<uint8_t> encode(std::span<const float> frame) {
        std::vector<uint8_t> packet(kMaxOpusPacketBytes);
        const opus_int32 written = opus_encode_float(encoder_.get(), frame.data(), static_cast<int>(kSimFrameFrames),
                                                     packet.data(), static_cast<opus_int32>(packet.size()));
        if (written < 0) throw std::runtime_error(opus_strerror(written));
        packet.resize(static_cast<size_t>(written));
        return packet;
    }

private:
    struct Destroy {
        void operator()(::OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
    };
    std::unique_ptr<::OpusEncoder, Destroy> encoder_;
};

// A plain decoder, to say what the receiver should have made of a stream.
class SimDecoder {
public:
    SimDecoder() {
        int error = OPUS_OK;
        decoder_.reset(opus_decoder_create(static_cast<opus_int32>(kSimRate), kSimChannels, &error));
        if (error != OPUS_OK) throw std::runtime_error(opus_strerror(error));
    }

    std::vector<float> decode(std::span<const uint8_t> packet) { return run(packet, 0); }
    // The frame before `next`, from the copy `next` carries of it.
    std::vector<float> decode_redundancy(std::span<const uint8_t> next) { return run(next, 1); }
    // A frame made up with no packet at all.
    std::vector<float> extrapolate() { return run({}, 0); }

private:
    std::vector<float> run(std::span<const uint8_t> packet, int redundancy) {
        std::vector<float> frame(kSimFrameFrames * kSimChannels);
        const int decoded = opus_decode_float(decoder_.get(), packet.empty() ? nullptr : packet.data(),
                                              static_cast<opus_int32>(packet.size()), frame.data(),
                                              static_cast<int>(kSimFrameFrames), redundancy);
        if (decoded != static_cast<int>(kSimFrameFrames)) throw std::runtime_error(opus_strerror(decoded));
        return frame;
    }

    struct Destroy {
        void operator()(::OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
    };
    std::unique_ptr<::OpusDecoder, Destroy> decoder_;
};

struct LinkChange {
    SimTime at;
    LinkConfig link;
};

struct SessionConfig {
    LinkConfig link;
    std::vector<LinkChange> changes;  // in time order
    double drift_ppm = 0.0;  // the receiver's clock against the sender's
    SimTime duration = std::chrono::seconds(10);
    TestSignal signal = TestSignal::sine;
    int expected_loss_percent = 0;
    // Long runs encode this many frames once and send them over and over (a multiple of five
    // keeps the sine continuous); 0 encodes every frame.
    size_t distinct_frames = 0;
    size_t pull_frames = 256;
};

// Sees every pulled chunk: the sender's time of the pull and the chunk, interleaved stereo.
using PullObserver = std::function<void(SimTime, std::span<const float>)>;

// Runs one session from time 0 to `duration` into `receiver` (a `LiveReceiver`, or anything
// with its `push` and `pull`); returns what the link did.
template <class Receiver>
LinkStats run_session(const SessionConfig& config, Receiver& receiver, const PullObserver& observe) {
    SimSender sender({.expected_loss_percent = config.expected_loss_percent});
    Link link(config.link);
    const ClockDrift receiver_clock{config.drift_ppm};
    const SimTime pull_period = std::chrono::duration_cast<SimTime>(
        std::chrono::duration<double>(static_cast<double>(config.pull_frames) / kSimRate));

    std::vector<std::vector<uint8_t>> loop;
    std::vector<float> chunk(config.pull_frames * kSimChannels);
    uint32_t sent = 0;
    uint64_t pulls = 0;
    auto change = config.changes.begin();
    for (;;) {
        const SimTime send_at = kSimFrameDuration * (sent + 1);
        if (change != config.changes.end() && change->at <= send_at) link.change((change++)->link);
        const SimTime pull_at = receiver_clock.sender_time(pull_period * static_cast<int64_t>(pulls));
        if (pull_at >= config.duration) break;
        const auto arrival = link.next_arrival();
        if (send_at <= pull_at && (!arrival || send_at <= *arrival)) {
            std::vector<uint8_t> packet;
            if (config.distinct_frames == 0 || loop.size() < config.distinct_frames) {
                packet = sender.encode(test_frame(config.signal, sent));
                if (config.distinct_frames != 0) loop.push_back(packet);
            } else {
                packet = loop[sent % config.distinct_frames];
            }
            link.send(sent++, packet, send_at);
        } else if (arrival && *arrival <= pull_at) {
            const Delivery delivery = link.take_next();
            (void)receiver.push(delivery.sequence, delivery.payload,
                                virtual_time_point(receiver_clock.local(delivery.arrives_at)));
        } else {
            receiver.pull(chunk.data(), config.pull_frames);
            observe(pull_at, chunk);
            ++pulls;
        }
    }
    return link.stats();
}

}  // namespace vorlane::test
