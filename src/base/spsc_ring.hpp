// A lock-free single-producer single-consumer ring of 32-bit floats.
//
// The capacity is rounded up to a power of two so indices wrap with a mask; the free and
// filled regions are handed out as two-part vectors (up to the end of the storage, then
// from its start), so callers copy straight in and out without a per-sample loop. One
// thread may hold the producer end and another the consumer end; neither ever waits.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vorlane {

// A region of the ring in two contiguous parts; `second` is empty unless the region wraps.
struct RingVector {
    std::span<float> first;
    std::span<float> second;
    size_t size() const { return first.size() + second.size(); }
    float& operator[](size_t i) const { return i < first.size() ? first[i] : second[i - first.size()]; }
};

class SpscRing {
public:
    explicit SpscRing(size_t min_capacity) : storage_(std::bit_ceil(std::max<size_t>(min_capacity, 2))) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    size_t capacity() const { return storage_.size(); }

    // Producer side.
    size_t write_available() const {
        return capacity() - (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
    }
    RingVector write_vector() { return region(write_.load(std::memory_order_relaxed), write_available()); }
    void commit_write(size_t n) { write_.store(write_.load(std::memory_order_relaxed) + n, std::memory_order_release); }
    // Pushes as many of `samples` as fit; returns how many.
    size_t push(std::span<const float> samples) {
        RingVector v = write_vector();
        size_t n = std::min(samples.size(), v.size());
        size_t a = std::min(n, v.first.size());
        std::copy_n(samples.begin(), a, v.first.begin());
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(a), n - a, v.second.begin());
        commit_write(n);
        return n;
    }

    // Consumer side.
    size_t read_available() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
    }
    RingVector read_vector() { return region(read_.load(std::memory_order_relaxed), read_available()); }
    void commit_read(size_t n) { read_.store(read_.load(std::memory_order_relaxed) + n, std::memory_order_release); }
    // Pops up to `out.size()` samples into `out`; returns how many.
    size_t pop(std::span<float> out) {
        RingVector v = read_vector();
        size_t n = std::min(out.size(), v.size());
        size_t a = std::min(n, v.first.size());
        std::copy_n(v.first.begin(), a, out.begin());
        std::copy_n(v.second.begin(), n - a, out.begin() + static_cast<std::ptrdiff_t>(a));
        commit_read(n);
        return n;
    }
    // Drops up to `n` samples unread; returns how many.
    size_t skip(size_t n) {
        n = std::min(n, read_available());
        commit_read(n);
        return n;
    }
    // Drops everything the producer has published so far.
    void discard_all() { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

private:
    RingVector region(size_t start, size_t length) {
        size_t mask = capacity() - 1;
        size_t offset = start & mask;
        size_t a = std::min(length, capacity() - offset);
        return {std::span<float>(storage_).subspan(offset, a), std::span<float>(storage_).subspan(0, length - a)};
    }

    std::vector<float> storage_;
    // Free-running counters (they never wrap in practice: 2^64 samples); masked on access.
    alignas(64) std::atomic<size_t> write_{0};
    alignas(64) std::atomic<size_t> read_{0};
};

// The two ends of one ring; each is moved to the one thread that uses it.
class RingProducer {
public:
    RingProducer() = default;
    explicit RingProducer(std::shared_ptr<SpscRing> ring) : ring_(std::move(ring)) {}
    SpscRing* operator->() const { return ring_.get(); }
    explicit operator bool() const { return ring_ != nullptr; }

private:
    std::shared_ptr<SpscRing> ring_;
};

class RingConsumer {
public:
    RingConsumer() = default;
    explicit RingConsumer(std::shared_ptr<SpscRing> ring) : ring_(std::move(ring)) {}
    SpscRing* operator->() const { return ring_.get(); }
    explicit operator bool() const { return ring_ != nullptr; }

private:
    std::shared_ptr<SpscRing> ring_;
};

inline std::pair<RingProducer, RingConsumer> make_spsc_ring(size_t min_capacity) {
    auto ring = std::make_shared<SpscRing>(min_capacity);
    return {RingProducer(ring), RingConsumer(ring)};
}

}  // namespace vorlane
