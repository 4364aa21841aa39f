/*
 * Checks Guarded's poisoning rule. An exception that unwinds through a held lock poisons the
 * value, and after that lock and try_lock both come back empty. An exception caught inside the
 * lock, or one already unwinding when a lock is taken, leaves the value unpoisoned. A last test
 * checks that try_lock from another thread returns empty at once while a lock is held.
 */
#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace vorlane {
namespace {

TEST(Guarded, AnExceptionWhileHeldPoisonsTheLock) {
    Guarded<int> value(1);
    try {
        auto lock = value.lock();
        ASSERT_TRUE(lock);
        **lock = 2;
        throw std::runtime_error("failed half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    EXPECT_FALSE(value.lock());
    EXPECT_FALSE(value.try_lock());
}

TEST(Guarded, AnExceptionCaughtInsideDoesNotPoison) {
    Guarded<int> value(1);
    {
        auto lock = value.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    // A lock taken while another exception is already unwinding is not poisoned by it.
    try {
        struct TakesLockDuringUnwind {
            Guarded<int>& v;
            // This lock is taken and released inside a destructor that runs during the unwinding
            // from the outer throw, so that exception never passed through a held lock.
            ~TakesLockDuringUnwind() { auto l = v.lock(); }
        } guard{value};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    // Still 1, because neither lock wrote to the value.
    EXPECT_EQ(**value.lock(), 1);
}

TEST(Guarded, TryLockNeverWaits) {
    Guarded<int> value(7);
    auto held = value.lock();
    ASSERT_TRUE(held);
    bool got = true;
    // If try_lock waited for the held lock, join would never return, because held is released only
    // at the end of the test.
    std::thread other([&] { got = value.try_lock().has_value(); });
    other.join();
    EXPECT_FALSE(got);
}

}  // namespace
}  // namespace vorlane
