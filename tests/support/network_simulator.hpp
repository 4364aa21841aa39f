// A deterministic stand-in for the network between two machines, on a virtual clock: fixed
// delay plus jitter (uniform or in stalls), loss (random or in bursts), reordering and
// duplication, all drawn from a seeded generator so every run is the same.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <queue>
#include <span>
#include <vector>

namespace vorlane::test {

// Time since the simulation started, on the sender's clock.
using SimTime = std::chrono::nanoseconds;

// A clock running `ppm` parts per million fast (negative: slow) against the sender's.
struct ClockDrift {
    double ppm = 0.0;

    SimTime local(SimTime sender_time) const;
    // The sender's time when this clock reads `local_time`.
    SimTime sender_time(SimTime local_time) const;
};

// A steady_clock time point for a simulated time, for code that takes real time points.
std::chrono::steady_clock::time_point virtual_time_point(SimTime t);

enum class JitterShape {
    uniform,  // each packet is held back a uniformly drawn extra 0..jitter
    stalls,   // now and then the link stalls for `jitter`, then lets the queued packets go at once
};

struct LinkConfig {
    SimTime delay = std::chrono::milliseconds(10);
    SimTime jitter{0};
    JitterShape jitter_shape = JitterShape::uniform;
    double loss_rate = 0.0;    // chance that a loss starts at a packet
    size_t loss_burst = 1;     // packets lost, one after the other, per loss
    double reorder_rate = 0.0; // chance that a packet arrives just after the one sent next
    double duplicate_rate = 0.0;
    uint64_t seed = 1;
};

struct Delivery {
    uint32_t sequence;
    std::vector<uint8_t> payload;
    SimTime sent_at;
    SimTime arrives_at;
};

struct LinkStats {
    size_t sent = 0;
    size_t lost = 0;
    size_t duplicated = 0;
    size_t reordered = 0;
};

class Link {
public:
    explicit Link(LinkConfig config);

    // New conditions from now on; packets already on their way keep theirs.
    void change(const LinkConfig& config);
    void send(uint32_t sequence, std::span<const uint8_t> payload, SimTime sent_at);
    // When the next packet arrives, if any is on its way.
    std::optional<SimTime> next_arrival() const;
    // Removes and returns the packet arriving first; packets arriving together come in the order sent.
    Delivery take_next();

    const LinkStats& stats() const { return stats_; }

private:
    struct InFlight {
        Delivery delivery;
        uint64_t order;
    };
    struct ArrivesLater {
        bool operator()(const InFlight& a, const InFlight& b) const {
            return a.delivery.arrives_at != b.delivery.arrives_at ? a.delivery.arrives_at > b.delivery.arrives_at
                                                                  : a.order > b.order;
        }
    };

    double uniform();  // in [0, 1)
    SimTime extra_delay(SimTime sent_at);
    void put_in_flight(Delivery delivery);

    LinkConfig config_;
    uint64_t state_;
    size_t losses_left_ = 0;
    SimTime stall_until_{0};
    std::optional<Delivery> held_back_;
    uint64_t order_ = 0;
    std::priority_queue<InFlight, std::vector<InFlight>, ArrivesLater> in_flight_;
    LinkStats stats_;
};

}  // namespace vorlane::test
