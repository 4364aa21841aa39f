#include "support/network_simulator.hpp"

#include <algorithm>
#include <cmath>

namespace vorlane::test {
namespace {

// Under stalls, the chance that a packet's send starts one.
constexpr double kStallRate = 0.01;
// How long a duplicate trails its original.
constexpr SimTime kDuplicateLag = std::chrono::milliseconds(1);
// How long a reordered packet trails the one it let pass.
constexpr SimTime kReorderLag = std::chrono::microseconds(100);

SimTime scaled(SimTime t, double factor) {
    return SimTime(static_cast<int64_t>(std::llround(static_cast<double>(t.count()) * factor)));
}

}  // namespace

SimTime ClockDrift::local(SimTime sender_time) const { return scaled(sender_time, 1.0 + ppm * 1e-6); }

SimTime ClockDrift::sender_time(SimTime local_time) const { return scaled(local_time, 1.0 / (1.0 + ppm * 1e-6)); }

std::chrono::steady_clock::time_point virtual_time_point(SimTime t) {
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(t));
}

Link::Link(LinkConfig config) : config_(config), state_(config.seed) {}

// The draws carry on from the first seed; the new one is not used.
void Link::change(const LinkConfig& config) { config_ = config; }

double Link::uniform() {
    // splitmix64: the same sequence on every platform, unlike the standard distributions.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

SimTime Link::extra_delay(SimTime sent_at) {
    if (config_.jitter.count() == 0) return SimTime{0};
    if (config_.jitter_shape == JitterShape::uniform) return scaled(config_.jitter, uniform());
    if (sent_at >= stall_until_ && uniform() < kStallRate) stall_until_ = sent_at + config_.jitter;
    return std::max(stall_until_ - sent_at, SimTime{0});
}

void Link::put_in_flight(Delivery delivery) { in_flight_.push(InFlight{std::move(delivery), order_++}); }

void Link::send(uint32_t sequence, std::span<const uint8_t> payload, SimTime sent_at) {
    ++stats_.sent;
    // Drawn for every packet, lost or not, so one setting does not shift the others' draws.
    const SimTime extra = extra_delay(sent_at);
    const bool starts_loss = uniform() < config_.loss_rate;
    const bool reordered = uniform() < config_.reorder_rate;
    const bool duplicated = uniform() < config_.duplicate_rate;
    if (losses_left_ == 0 && starts_loss) losses_left_ = config_.loss_burst;
    if (losses_left_ > 0) {
        --losses_left_;
        ++stats_.lost;
        return;
    }

    Delivery delivery{sequence, {payload.begin(), payload.end()}, sent_at, sent_at + config_.delay + extra};
    if (duplicated) {
        ++stats_.duplicated;
        Delivery copy = delivery;
        copy.arrives_at += kDuplicateLag;
        put_in_flight(std::move(copy));
    }
    if (held_back_) {
        held_back_->arrives_at = std::max(held_back_->arrives_at, delivery.arrives_at + kReorderLag);
        put_in_flight(std::move(*held_back_));
        held_back_.reset();
    }
    if (reordered) {
        ++stats_.reordered;
        held_back_ = std::move(delivery);
        return;
    }
    put_in_flight(std::move(delivery));
}

std::optional<SimTime> Link::next_arrival() const {
    if (in_flight_.empty()) return std::nullopt;
    return in_flight_.top().delivery.arrives_at;
}

Delivery Link::take_next() {
    Delivery delivery = in_flight_.top().delivery;
    in_flight_.pop();
    return delivery;
}

}  // namespace vorlane::test
