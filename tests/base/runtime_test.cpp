#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "support/support.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, WaitersAreServedInArrivalOrder) {
    Semaphore sem(1);
    sem.acquire();
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i) {
        // The next waiter starts only once this one is queued, however
        // long a thread takes to start.
        waiters.emplace_back([&, i] {
            auto p = sem.take();
            std::lock_guard g(mu);
            order.push_back(i);
        });
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (sem.waiting() <= static_cast<std::size_t>(i) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(sem.waiting(), static_cast<std::size_t>(i) + 1) << "waiter " << i << " is not queued";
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

// Each task is held until another runs beside it (or none can come: all
// have started), then a moment longer, so two overlap however slowly a busy
// machine starts the workers, and a fourth would overlap too. A runner that
// ran one task at a time would hold the first for 10 s, then no more.
TEST(BoundedRunner, LimitOrderAndSwallowedExceptions) {
    std::atomic<int> alive{0}, peak{0}, done{0};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> started;
    bool alone = false;  // a task waited in vain
    {
        BoundedRunner runner(3);
        for (int i = 0; i < 12; ++i)
            runner.spawn([&, i] {
                {
                    std::unique_lock lock(mu);
                    started.push_back(i);
                    const int now = ++alive;
                    int p = peak.load();
                    while (now > p && !peak.compare_exchange_weak(p, now)) {}
                    cv.notify_all();
                    if (!cv.wait_for(lock, 10s,
                                     [&] { return alive.load() >= 2 || started.size() == 12 || alone; }))
                        alone = true;
                }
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

std::size_t memory_maps() {
    std::ifstream maps("/proc/self/maps");
    std::size_t n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
}

// A long run leaves nothing behind per finished task: its thread is one of
// `limit` workers, so no stack or thread stays mapped while later tasks run.
TEST(BoundedRunner, FinishedTasksLeaveNoThreadBehind) {
    constexpr int kTasks = 2000;
    std::mutex mu;
    std::set<std::thread::id> threads;
    std::size_t maps_early = 0, maps_late = 0;
    {
        BoundedRunner runner(4);
        for (int i = 0; i < kTasks; ++i)
            runner.spawn([&, i] {
                std::lock_guard lock(mu);
                threads.insert(std::this_thread::get_id());
                if (i == 100) maps_early = memory_maps();
                if (i == kTasks - 1) maps_late = memory_maps();
            });
        runner.wait_all();
    }
    EXPECT_LE(threads.size(), 4u);
    // A thread kept per finished task costs two maps (stack and guard page).
    EXPECT_LT(maps_late, maps_early + 50)
        << maps_early << " maps at task 100, " << maps_late << " at the last";
}

// A system that refuses threads: with no worker the task cannot run and
// spawn says so (its permit is given back); with one worker every task
// waits for it and runs, in order.
TEST(BoundedRunner, AThreadThatCannotBeStarted) {
    {
        std::optional<testing::RefusedThreads> refused(std::in_place, 0);
        BoundedRunner runner(1);
        bool ran = false;
        try {
            runner.spawn([&] { ran = true; });
            ADD_FAILURE() << "expected an error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "could not start a thread");
            EXPECT_EQ(e.causes(), std::vector<std::string>{std::generic_category().message(EAGAIN)});
        }
        EXPECT_FALSE(ran);
        // The permit came back: the next spawn does not wait for ever.
        refused.reset();
        runner.spawn([&] { ran = true; });
        runner.wait_all();
        EXPECT_TRUE(ran);
    }

    std::vector<int> order;
    {
        testing::RefusedThreads refused(1);
        BoundedRunner runner(3);
        for (int i = 0; i < 8; ++i) runner.spawn([&, i] { order.push_back(i); });
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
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
