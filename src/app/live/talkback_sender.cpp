/*
 * Captures mono voice, either from its own input stream on an AudioBackend or from a ring handed
 * in, and encodes it for the talkback room. A worker drains the ring every 5 ms, resamples to the
 * Opus rate when the rates differ, and encodes whole frames. Each packet goes to send behind a
 * 4-byte sequence number. The capture callback and the worker share only the ring. muted_ and
 * last_loud_ms_ are atomics shared between the worker and callers of set_muted and speaking. start
 * launches the worker before opening the device, so the ring has a reader before audio arrives.
 */
#include "app/live/talkback_sender.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/live/live_thread.hpp"
#include "audio/codec/opus.hpp"
#include "audio/codec/resample.hpp"
#include "audio/live/voice_mix.hpp"
#include "base/spsc_ring.hpp"

namespace vorlane {
namespace {

constexpr std::chrono::milliseconds kWorkerInterval{5};
constexpr int32_t kVoiceBitrate = 32000;
constexpr int kExpectedLossPercent = 5;
// The most frames one device callback may bring; larger ones are cut to this.
constexpr size_t kMaxCallbackFrames = 16384;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::expected<std::unique_ptr<TalkbackSender>, std::string> TalkbackSender::start(
    std::unique_ptr<AudioBackend> backend, const std::optional<std::string>& device, uint32_t rate, Send send) {
    // The ring holds rate samples, which is one second of mono at the capture rate.
    auto rings = make_spsc_ring(rate);  // a second of mono
    RingProducer capture = std::move(rings.first);
    std::unique_ptr<TalkbackSender> sender(new TalkbackSender());
    if (auto started = sender->start_worker(std::move(rings.second), rate, std::move(send)); !started) {
        return std::unexpected(started.error());
    }
    sender->backend_ = std::move(backend);
    sender->backend_->set_input_device(device);
    // The scratch buffer is allocated once and shared with the callback, so the callback never
    // allocates. Frames beyond kMaxCallbackFrames in one callback are dropped.
    auto first_channel = std::make_shared<std::vector<float>>(kMaxCallbackFrames);
    auto opened = sender->backend_->open_input_stream(
        EngineConfig{.sample_rate = rate, .buffer_size = 256, .channels = 1},
        [ring = std::move(capture), first_channel](std::span<const float> interleaved, uint16_t channels) {
            if (channels == 0) return;
            const size_t frames = std::min(interleaved.size() / channels, kMaxCallbackFrames);
            // Only channel 0 is kept. For stereo L R L R, this takes samples 0, 2, 4 and so on.
            for (size_t f = 0; f < frames; ++f) (*first_channel)[f] = interleaved[f * channels];
            // A worker that fell a second behind loses the newest audio, never waits.
            ring->push(std::span<const float>(first_channel->data(), frames));
        });
    // On failure the sender is destroyed; its destructor closes the input stream and joins the
    // worker.
    if (!opened) return std::unexpected(opened.error().to_string());
    return sender;
}

std::expected<std::unique_ptr<TalkbackSender>, std::string> TalkbackSender::start_from(RingConsumer captured,
                                                                                      uint32_t rate, Send send) {
    std::unique_ptr<TalkbackSender> sender(new TalkbackSender());
    if (auto started = sender->start_worker(std::move(captured), rate, std::move(send)); !started) {
        return std::unexpected(started.error());
    }
    return sender;
}

std::expected<void, std::string> TalkbackSender::start_worker(RingConsumer drain, uint32_t rate, Send send) {
    auto encoder = OpusEncoder::create_voice(kOpusSampleRate, 1, kVoiceBitrate, kExpectedLossPercent);
    if (!encoder) return std::unexpected(encoder.error().to_string());
    auto resampler = Resampler::create_unless_equal(rate, kOpusSampleRate, 1);
    if (!resampler) return std::unexpected(resampler.error().to_string());
    auto worker = start_live_thread([this, drain = std::move(drain), encoder = std::move(*encoder),
                                     resampler = std::move(*resampler), send = std::move(send)](std::stop_token stop) mutable {
        std::vector<float> input;
        std::vector<float> voice;  // 48 kHz, not yet encoded
        // The first 4 bytes are kept for the sequence, ahead of room for the largest Opus packet.
        std::vector<uint8_t> packet(4 + kMaxOpusPacketBytes);
        uint32_t sequence = 0;
        do {
            const size_t available = drain->read_available();
            const size_t had = input.size();
            // New samples are appended after any input the resampler left over on the previous
            // pass.
            input.resize(had + available);
            drain->pop(std::span<float>(input).subspan(had));
            if (resampler) {
                // The resampler may leave an unconsumed tail, which stays in input for the next
                // pass.
                const size_t consumed = resampler->process(input, voice);
                input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed));
            } else {
                voice.insert(voice.end(), input.begin(), input.end());
                input.clear();
            }
            size_t at = 0;
            // Only whole frames are encoded; a remainder shorter than a frame stays in voice.
            for (; voice.size() - at >= kOpusFrameFrames; at += kOpusFrameFrames) {
                auto frame = std::span<const float>(voice).subspan(at, kOpusFrameFrames);
                float peak = 0.0f;
                for (float s : frame) peak = std::max(peak, std::fabs(s));
                // The level is measured before the mute check, so last_loud_ms_ keeps tracking the
                // voice while muted.
                if (peak > VoiceMix::kSpeakingLevel) last_loud_ms_.store(now_ms(), std::memory_order_relaxed);
                // Muted and failed frames do not advance sequence, so sent packets stay
                // consecutive.
                if (muted_.load(std::memory_order_relaxed)) continue;
                auto written = encoder.encode_frame(frame, std::span<uint8_t>(packet).subspan(4));
                if (!written) continue;
                // The sequence is written big-endian: i = 0 shifts by 24, i = 3 by 0.
                for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
                ++sequence;
                send(std::span<const uint8_t>(packet).first(4 + *written));
            }
            voice.erase(voice.begin(), voice.begin() + static_cast<std::ptrdiff_t>(at));
        } while (pause_unless_stopped(stop, kWorkerInterval));
    });
    if (!worker) return std::unexpected("failed to start the talkback sender: " + worker.error());
    worker_ = std::move(*worker);
    return {};
}

TalkbackSender::~TalkbackSender() {
    // The device is closed before the worker is joined, so the callback stops pushing first.
    if (backend_) backend_->close_input_stream();
    worker_ = {};  // stops and joins
}

bool TalkbackSender::speaking() const {
    // The initial last_loud_ms_ of −1000000 keeps a fresh sender from reporting speech until a
    // loud frame arrives.
    return !muted_.load(std::memory_order_relaxed) &&
           now_ms() - last_loud_ms_.load(std::memory_order_relaxed) < VoiceMix::kSpeakingHoldMs;
}

}  // namespace vorlane
