#include "base/published.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vorlane {
namespace {

// A value that counts how many of its kind are alive.
struct Counted {
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
    int value;
    static inline int alive = 0;
};

TEST(Published, AReplacedValueLivesUntilTheReaderHasTakenANewerOne) {
    {
        Published<Counted> slot(std::make_shared<Counted>(1));
        EXPECT_EQ(slot.take()->value, 1);
        slot.publish(std::make_shared<Counted>(2));
        slot.publish(std::make_shared<Counted>(3));
        EXPECT_EQ(Counted::alive, 3) << "the reader may still hold 1";
        EXPECT_EQ(slot.latest()->value, 3);
        EXPECT_EQ(slot.take()->value, 3);
        slot.reclaim();
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(slot.retired(), 0u);
        slot.publish(nullptr);
        EXPECT_EQ(slot.take(), nullptr);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(Published, AReaderAlwaysSeesAWholeLiveValue) {
    Published<Counted> slot(std::make_shared<Counted>(0));
    std::atomic<bool> done{false};
    std::jthread reader([&] {
        int last = 0;
        while (!done) {
            const Counted* value = slot.take();
            // Read twice within one cycle: a value freed under the reader would show here
            // (and under a sanitizer), and values only ever grow.
            int first = value->value;
            EXPECT_GE(first, last);
            EXPECT_EQ(value->value, first);
            last = first;
        }
    });
    for (int i = 1; i <= 20000; ++i) slot.publish(std::make_shared<Counted>(i));
    done = true;
    reader.join();
    EXPECT_EQ(slot.take()->value, 20000);  // this thread reads on where the reader stopped
    slot.reclaim();
    EXPECT_EQ(slot.retired(), 0u);
    EXPECT_EQ(Counted::alive, 1);
}

}  // namespace
}  // namespace vorlane
