// A value one control thread replaces and one real-time thread reads without waiting.
//
// The control side publishes a whole new value by pointer swap. The reader takes the
// current one at the top of each of its cycles and uses it for that cycle only; taking
// it also tells the control side which value the reader has moved on to. A replaced value
// is freed on the control side, by a later `publish` or `reclaim`, once the reader has
// taken a newer one: the reader never frees, never allocates and never waits.
//
// One reader only, whose cycles never overlap (one audio callback), and one control
// thread (or callers that serialise themselves).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorlane {

template <typename T>
class Published {
public:
    explicit Published(std::shared_ptr<T> initial) { publish(std::move(initial)); }
    ~Published() { delete current_.load(std::memory_order_acquire); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // Control side. The reader sees `next` from its next cycle on; null is allowed.
    void publish(std::shared_ptr<T> next) {
        auto* node = new Node{std::move(next), ++generation_};
        if (Node* old = current_.exchange(node, std::memory_order_acq_rel)) retired_.emplace_back(old);
        reclaim();
    }
    // The value the reader sees from its next cycle on.
    const std::shared_ptr<T>& latest() const { return current_.load(std::memory_order_acquire)->value; }
    // Frees the replaced values the reader can no longer hold.
    void reclaim() {
        uint64_t seen = seen_.load(std::memory_order_acquire);
        std::erase_if(retired_, [seen](const std::unique_ptr<Node>& node) { return node->generation < seen; });
    }
    // Replaced values not yet freed.
    size_t retired() const { return retired_.size(); }
    // Whether the reader has taken the latest value: then it holds no older one.
    bool reader_has_latest() const { return seen_.load(std::memory_order_acquire) == generation_; }

    // Reader side: the value for this cycle.
    T* take() {
        Node* node = current_.load(std::memory_order_acquire);
        // Cycles never overlap, so once this newer generation is seen, no older one is in use.
        seen_.store(node->generation, std::memory_order_release);
        return node->value.get();
    }

private:
    struct Node {
        std::shared_ptr<T> value;
        uint64_t generation;
    };

    std::atomic<Node*> current_{nullptr};
    alignas(64) std::atomic<uint64_t> seen_{0};
    std::vector<std::unique_ptr<Node>> retired_;
    uint64_t generation_ = 0;
};

}  // namespace vorlane
