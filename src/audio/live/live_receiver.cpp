#include "audio/live/live_receiver.hpp"

#include <fmt/format.h>
#include <opus.h>

#include <algorithm>

namespace vorlane {
namespace {

constexpr auto kFrameDuration = std::chrono::milliseconds(20);
// Never aim deeper than half the slots, so a late burst still finds room.
constexpr size_t kMaxTarget = LiveReceiver::kSlots / 2;
// How far the smoothed depth moves towards each turn's depth.
constexpr double kLevelGain = 1.0 / 16.0;
// Turns between two depth corrections, so one correction shows in the level before the next.
constexpr size_t kTurnsBetweenAdjustments = 25;
// The level must be this far above or below the target before a frame is dropped or added.
constexpr double kAboveTarget = 0.75;
constexpr double kBelowTarget = 0.5;
// Lost packets are passed over unconcealed only when the depth is this far past the target (after
// an outage), so that a loss in ordinary play is still concealed.
constexpr int64_t kOutageSlack = 2;

int64_t ahead(uint32_t sequence, uint32_t of) { return static_cast<int64_t>(sequence) - static_cast<int64_t>(of); }

}  // namespace

std::expected<std::unique_ptr<LiveReceiver>, AudioError> LiveReceiver::create() {
    int error = OPUS_OK;
    ::OpusDecoder* decoder = opus_decoder_create(kOpusSampleRate, static_cast<int>(kChannels), &error);
    if (error != OPUS_OK || decoder == nullptr) {
        return std::unexpected(AudioError::other(fmt::format("failed to create Opus decoder: {}", opus_strerror(error))));
    }
    return std::unique_ptr<LiveReceiver>(new LiveReceiver(decoder));
}

LiveReceiver::LiveReceiver(::OpusDecoder* decoder) : decoder_(decoder), estimate_(kFrameDuration, kMaxTarget) {}

LiveReceiver::~LiveReceiver() { opus_decoder_destroy(decoder_); }

std::expected<void, LiveReceiver::PushError> LiveReceiver::push(uint32_t sequence, std::span<const uint8_t> opus,
                                                                TimePoint arrival) {
    if (opus.empty()) return std::unexpected(PushError::empty_packet);
    if (opus.size() > kMaxOpusPacketBytes) return std::unexpected(PushError::packet_too_large);
    if (!incoming_.try_push(sequence, opus, arrival)) {
        queue_full_.fetch_add(1, std::memory_order_relaxed);
        return std::unexpected(PushError::queue_full);
    }
    return {};
}

LiveReceiver::Counters LiveReceiver::counters() const {
    return Counters{concealed_.load(std::memory_order_relaxed),   dropped_late_.load(std::memory_order_relaxed),
                    underruns_.load(std::memory_order_relaxed),   skipped_.load(std::memory_order_relaxed),
                    queue_full_.load(std::memory_order_relaxed),  target_depth_.load(std::memory_order_relaxed),
                    depth_.load(std::memory_order_relaxed)};
}

const LiveReceiver::Held* LiveReceiver::held(uint32_t sequence) const {
    const Held& slot = held_[sequence % kSlots];
    return slot.present && slot.sequence == sequence ? &slot : nullptr;
}

void LiveReceiver::reset_to(uint32_t sequence) {
    for (Held& slot : held_) slot.present = false;
    opus_decoder_ctl(decoder_, OPUS_RESET_STATE);
    estimate_.restart();
    started_ = true;
    primed_ = false;
    next_ = sequence;
    newest_ = sequence;
}

void LiveReceiver::accept(const QueuedPacket& packet) {
    const uint32_t sequence = packet.sequence;
    if (!started_) {
        reset_to(sequence);
    } else if (ahead(sequence, next_) < 0) {
        // Sequence 0 long after the start cannot be a straggler: the sender started again.
        if (sequence == 0 && next_ > kSlots) {
            reset_to(sequence);
        } else if (!primed_ && ahead(newest_, sequence) < static_cast<int64_t>(kSlots)) {
            next_ = sequence;  // still filling: an earlier packet overtaken on the way
        } else {
            dropped_late_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    } else if (ahead(sequence, next_) >= static_cast<int64_t>(kSlots)) {
        // Playback has fallen further behind than the slots reach: start over from here.
        reset_to(sequence);
    }
    if (held(sequence) != nullptr) return;  // a duplicate: its arrival says nothing of the link
    estimate_.record(sequence, packet.arrival);
    target_depth_.store(estimate_.target(), std::memory_order_relaxed);
    if (ahead(sequence, newest_) > 0) newest_ = sequence;

    Held& slot = held_[sequence % kSlots];
    slot.present = true;
    slot.sequence = sequence;
    slot.length = packet.length;
    std::ranges::copy(packet.data(), slot.bytes.begin());
}

void LiveReceiver::advance() {
    held_[next_ % kSlots].present = false;
    ++next_;
}

void LiveReceiver::pull(float* out, size_t frames) {
    for (size_t done = 0; done < frames;) {
        if (frame_pos_ == kFrameFrames) {
            next_frame();
            frame_pos_ = 0;
        }
        const size_t n = std::min(frames - done, kFrameFrames - frame_pos_);
        std::copy_n(frame_.begin() + static_cast<std::ptrdiff_t>(frame_pos_ * kChannels), n * kChannels,
                    out + done * kChannels);
        done += n;
        frame_pos_ += n;
    }
}

void LiveReceiver::decode(const Held& packet) {
    const int decoded = opus_decode_float(decoder_, packet.bytes.data(), static_cast<opus_int32>(packet.length),
                                          frame_.data(), static_cast<int>(kFrameFrames), 0);
    if (decoded != static_cast<int>(kFrameFrames)) conceal(nullptr);
}

void LiveReceiver::conceal(const Held* following) {
    concealed_.fetch_add(1, std::memory_order_relaxed);
    // The following packet carries a coarse copy of this one; without it the decoder extrapolates.
    const int decoded =
        following != nullptr
            ? opus_decode_float(decoder_, following->bytes.data(), static_cast<opus_int32>(following->length),
                                frame_.data(), static_cast<int>(kFrameFrames), 1)
            : opus_decode_float(decoder_, nullptr, 0, frame_.data(), static_cast<int>(kFrameFrames), 0);
    if (decoded != static_cast<int>(kFrameFrames)) frame_.fill(0.0f);
}

void LiveReceiver::measure_depth() {
    const auto depth = static_cast<size_t>(std::max<int64_t>(ahead(newest_, next_), 0));
    depth_.store(depth, std::memory_order_relaxed);
    level_ += (static_cast<double>(depth) - level_) * kLevelGain;
    ++turns_since_adjust_;
}

void LiveReceiver::next_frame() {
    incoming_.drain([this](const QueuedPacket& packet) { accept(packet); });
    const auto target = static_cast<double>(estimate_.target());
    if (!primed_) {
        if (!started_ || ahead(newest_, next_) < static_cast<int64_t>(estimate_.target())) {
            frame_.fill(0.0f);
            return;
        }
        primed_ = true;
        level_ = target;
        turns_since_adjust_ = 0;
    }

    if (held(next_) == nullptr) {
        if (ahead(newest_, next_) <= 0) {
            // Nothing later has come either: play a made-up frame in this turn and wait for it.
            underruns_.fetch_add(1, std::memory_order_relaxed);
            conceal(nullptr);
            // The wait deepens the buffer by itself; however long it lasts, no correction is owed.
            level_ = target;
            turns_since_adjust_ = 0;
            return;
        }
        // After an outage, pass over lost packets the depth no longer needs instead of
        // concealing each of them in turn.
        const auto deepest = static_cast<int64_t>(estimate_.target()) + kOutageSlack;
        while (held(next_) == nullptr && ahead(newest_, next_) > deepest) advance();
    }

    measure_depth();
    if (held(next_) == nullptr) {
        conceal(held(next_ + 1));
        advance();
        return;
    }
    if (turns_since_adjust_ >= kTurnsBetweenAdjustments) {
        if (level_ > target + kAboveTarget && held(next_ + 1) != nullptr) {
            // Too deep for a while: leave one packet out.
            skipped_.fetch_add(1, std::memory_order_relaxed);
            advance();
            level_ -= 1.0;
            turns_since_adjust_ = 0;
        } else if (level_ < target - kBelowTarget) {
            // Too shallow: put one made-up frame in before this packet.
            conceal(nullptr);
            level_ += 1.0;
            turns_since_adjust_ = 0;
            return;
        }
    }
    decode(*held(next_));
    advance();
}

}  // namespace vorlane
