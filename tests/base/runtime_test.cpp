#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace orvik {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, WaitersAreServedInArrivalOrder) {
    Semaphore sem(1);
    sem.acquire();
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    std::atomic<int> started{0};
    for (int i = 0; i < 5; ++i) {
        // Start each waiter only after the previous one is queued.
        waiters.emplace_back([&, i] {
            ++started;
            auto p = sem.take();
            std::lock_guard g(mu);
            order.push_back(i);
        });
        while (started.load() <= i) std::this_thread::yield();
        std::this_thread::sleep_for(5ms);
    }
    sem.release();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Semaphore, PermitReleasesOnceWhenMovedOrReset) {
    Semaphore sem(1);
    {
        Semaphore::Permit a = sem.take();
        EXPECT_EQ(sem.available(), 0u);
        Semaphore::Permit b = std::move(a);
        a.reset();  // empty: no release
        EXPECT_EQ(sem.available(), 0u);
        Semaphore::Permit c;
        c = std::move(b);
        EXPECT_EQ(sem.available(), 0u);
    }
    EXPECT_EQ(sem.available(), 1u);  // released once, by the last holder
    auto p = sem.take();             // one permit is free again
    p.reset();
    EXPECT_EQ(sem.available(), 1u);
    auto q = sem.take();
    EXPECT_EQ(sem.available(), 0u);

    // Moving a permit onto a holder gives the holder's own permit back.
    Semaphore two(2);
    Semaphore::Permit first = two.take();
    Semaphore::Permit second = two.take();
    first = std::move(second);
    EXPECT_EQ(two.available(), 1u);
}

TEST(Semaphore, GivingBackAPermitNeverTakenEndsTheProgram) {
#ifdef ORVIK_NO_CHECKS
    GTEST_SKIP() << "built without the invariant checks";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Semaphore sem(1);
            sem.release();
        },
        "runtime\\.cpp:[0-9]+: check failed: permits_ < capacity_");
    EXPECT_DEATH(Semaphore(0), "check failed: permits > 0");
}

TEST(BoundedRunner, LimitOrderAndSwallowedExceptions) {
    std::atomic<int> alive{0}, peak{0}, done{0};
    std::mutex mu;
    std::vector<int> started;
    {
        BoundedRunner runner(3);
        for (int i = 0; i < 12; ++i)
            runner.spawn([&, i] {
                {
                    std::lock_guard g(mu);
                    started.push_back(i);
                }
                const int now = ++alive;
                int p = peak.load();
                while (now > p && !peak.compare_exchange_weak(p, now)) {}
                std::this_thread::sleep_for(2ms);
                --alive;
                ++done;
                if (i % 4 == 0) throw std::runtime_error("task failure stays inside");
            });
        runner.wait_all();
        EXPECT_EQ(done.load(), 12);
        runner.spawn([&] { ++done; });
    }  // the destructor waits for the last one
    EXPECT_EQ(done.load(), 13);
    EXPECT_LE(peak.load(), 3);
    EXPECT_GE(peak.load(), 2);
    // With one permit the tasks run strictly in spawn order.
    std::vector<int> serial;
    {
        BoundedRunner one(1);
        for (int i = 0; i < 6; ++i) one.spawn([&, i] { serial.push_back(i); });
    }
    EXPECT_EQ(serial, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(KeyedSlots, OneSemaphorePerKey) {
    KeyedSlots slots([](const std::string&) -> std::size_t { return 1; });
    Semaphore& a = slots.slot("a.example");
    EXPECT_EQ(&a, &slots.slot("a.example"));
    EXPECT_NE(&a, &slots.slot("b.example"));
    auto held = a.take();
    auto other = slots.slot("b.example").take();  // another key is not blocked
    SUCCEED();
}

}  // namespace
}  // namespace orvik
