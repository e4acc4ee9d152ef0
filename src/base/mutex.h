#pragma once
// A mutex, its scoped lock and a condition variable that clang's
// thread-safety analysis follows (base/thread_annotations.h): std::mutex
// carries no annotation, so the members it guards could not be checked.
//
//   Mutex mu_;
//   CondVar ready_;
//   bool done_ ORVIK_GUARDED_BY(mu_) = false;
//
//   MutexLock lock(mu_);
//   while (!done_) ready_.wait(mu_);
//
// Waits name the mutex they give back, and are made in a loop on the
// condition (a wait may return without a notification): the condition is
// then read where the analysis sees the mutex held.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace orvik {

class ORVIK_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ORVIK_ACQUIRE() { mu_.lock(); }
    void unlock() ORVIK_RELEASE() { mu_.unlock(); }

private:
    friend class CondVar;
    std::mutex mu_;
};

// Holds the mutex from its construction to its end; unlock() and lock()
// give it back and take it again in between.
class ORVIK_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mu) ORVIK_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    ~MutexLock() ORVIK_RELEASE() {
        if (held_) mu_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() ORVIK_RELEASE() {
        held_ = false;
        mu_.unlock();
    }
    void lock() ORVIK_ACQUIRE() {
        mu_.lock();
        held_ = true;
    }

private:
    Mutex& mu_;
    bool held_ = true;
};

class CondVar {
public:
    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

    // Gives `mu` back until notified, then holds it again.
    void wait(Mutex& mu) ORVIK_REQUIRES(mu) {
        Adopted held(mu);
        cv_.wait(held.lock);
    }
    // As wait(), until `deadline` at the latest: false once it has passed.
    template <class Clock, class Duration>
    bool wait_until(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline) ORVIK_REQUIRES(mu) {
        Adopted held(mu);
        return cv_.wait_until(held.lock, deadline) == std::cv_status::no_timeout;
    }
    template <class Rep, class Period>
    bool wait_for(Mutex& mu, const std::chrono::duration<Rep, Period>& wait) ORVIK_REQUIRES(mu) {
        return wait_until(mu, std::chrono::steady_clock::now() + wait);
    }

private:
    // The lock std::condition_variable waits with, over a mutex the caller
    // holds before and after: it neither takes nor gives it back itself.
    struct Adopted {
        explicit Adopted(Mutex& mu) : lock(mu.mu_, std::adopt_lock) {}
        ~Adopted() { lock.release(); }
        Adopted(const Adopted&) = delete;
        Adopted& operator=(const Adopted&) = delete;
        std::unique_lock<std::mutex> lock;
    };
    std::condition_variable cv_;
};

}  // namespace orvik
