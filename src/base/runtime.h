#pragma once
// Plain threads: a first-come-first-served counting semaphore and a bounded
// runner (at most N tasks alive, started in list order, a task's exception
// never escapes).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvik {

class Semaphore {
public:
    explicit Semaphore(std::size_t permits);
    void acquire();           // FIFO: waiters are served in arrival order
    void release();           // of a taken permit only
    std::size_t available();  // the permits free now

    class Permit {
    public:
        Permit() = default;
        explicit Permit(Semaphore* s) : s_(s) {}
        Permit(Permit&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
        Permit& operator=(Permit&& o) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { reset(); }
        void reset();

    private:
        Semaphore* s_ = nullptr;
    };
    Permit take() {
        acquire();
        return Permit(this);
    }

private:
    std::mutex mu_;  // guards permits_, next_ticket_ and serving_
    std::condition_variable cv_;
    const std::size_t capacity_;
    std::size_t permits_;  // 0 <= permits_ <= capacity_, capacity_ > 0
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

// Runs tasks on their own threads, at most `limit` at once, started in the
// order they are added; the permit is taken before a task starts. An
// exception that escapes a task ends that task only; it is counted, so the
// run can tell of it when it ends.
class BoundedRunner {
public:
    explicit BoundedRunner(std::size_t limit);
    ~BoundedRunner();                        // waits
    void spawn(std::function<void()> task);  // blocks until a permit is free
    void wait_all();

    // After wait_all: the tasks that ended by an exception, and the first one's text.
    struct Failures {
        std::size_t count = 0;
        std::string first;
    };
    Failures failures() const;

private:
    Semaphore sem_;
    std::vector<std::thread> threads_;
    mutable std::mutex failures_mu_;  // guards failures_, written by the tasks' threads
    Failures failures_;
};

// A map from key (a host) to a FIFO semaphore, made on first use with
// permits_for(key) permits (at least one) and kept while the map lives.
class KeyedSlots {
public:
    explicit KeyedSlots(std::function<std::size_t(const std::string&)> permits_for)
        : permits_for_(std::move(permits_for)) {}
    // Holds the mutex only for the lookup: the caller waits for a permit after.
    Semaphore& slot(const std::string& key);

private:
    std::mutex mu_;  // guards slots_ (the semaphores themselves are not moved once made)
    const std::function<std::size_t(const std::string&)> permits_for_;
    std::map<std::string, std::unique_ptr<Semaphore>> slots_;
};

}  // namespace orvik
