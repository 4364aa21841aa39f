// A value behind a mutex that remembers when a thread failed while holding it.
//
// If an exception unwinds through a held lock, the value may be half-updated, so the
// mutex marks itself poisoned and every later `lock()` reports that instead of handing
// out the value. `try_lock()` never waits, for use from audio callbacks.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace vorlane {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonedLock {};

template <typename T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Lock&&) noexcept = default;
        Lock& operator=(Lock&&) noexcept = default;
        ~Lock() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    std::expected<Lock, PoisonedLock> lock() {
        std::unique_lock<std::mutex> l(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) {
            return std::unexpected(PoisonedLock{});
        }
        return Lock(this, std::move(l));
    }

    // Never waits: empty when another thread holds the lock or the lock is poisoned.
    std::optional<Lock> try_lock() {
        std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
        if (!l.owns_lock() || poisoned_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        return Lock(this, std::move(l));
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace vorlane
