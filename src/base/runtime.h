#pragma once
// Plain threads: a first-come-first-served counting semaphore and a bounded
// runner (at most N tasks alive, started in list order, on reused worker
// threads; a task's exception never escapes).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace orvik {

class Semaphore {
public:
    explicit Semaphore(std::size_t permits);
    void acquire();           // FIFO: waiters are served in arrival order
    void release();           // of a taken permit only
    std::size_t available();  // the permits free now
    std::size_t waiting();    // the callers of acquire() not served yet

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
    Mutex mu_;
    CondVar cv_;
    const std::size_t capacity_;
    std::size_t permits_ ORVIK_GUARDED_BY(mu_);  // 0 <= permits_ <= capacity_, capacity_ > 0
    std::uint64_t next_ticket_ ORVIK_GUARDED_BY(mu_) = 0;
    std::uint64_t serving_ ORVIK_GUARDED_BY(mu_) = 0;
};

// Runs tasks on worker threads, at most `limit` at once, started in the
// order they are added; the permit is taken before a task is handed on.
// Workers are made when no idle one is there, at most `limit` of them, and
// kept for the next tasks: a finished task leaves no thread, stack or
// buffer behind, and what it captured is freed before its permit is given
// back. An exception that escapes a task ends that task only; it is
// counted, so the run can tell of it when it ends.
class BoundedRunner {
public:
    explicit BoundedRunner(std::size_t limit);
    ~BoundedRunner();  // waits for the tasks, then ends the workers
    // Blocks until a permit is free. When no worker can take the task and
    // none can be made (the system refuses a thread), throws Error("could
    // not start a thread") over the system's reason; the task is dropped
    // and its permit given back. A worker that cannot be made while others
    // exist costs nothing: the task waits for one of them.
    void spawn(std::function<void()> task);
    void wait_all();

    // After wait_all: the tasks that ended by an exception, and the first one's text.
    struct Failures {
        std::size_t count = 0;
        std::string first;
    };
    Failures failures() const;

private:
    struct Job {
        std::function<void()> task;
        Semaphore::Permit permit;
    };
    void work();
    void run(Job& job);

    Semaphore sem_;
    const std::size_t limit_;
    Mutex mu_;
    CondVar work_cv_;  // a job queued, or stopping_ set
    CondVar done_cv_;  // pending_ fell to 0
    std::deque<Job> queue_ ORVIK_GUARDED_BY(mu_);
    std::size_t idle_ ORVIK_GUARDED_BY(mu_) = 0;     // workers waiting for a job
    std::size_t pending_ ORVIK_GUARDED_BY(mu_) = 0;  // jobs queued or running
    bool stopping_ ORVIK_GUARDED_BY(mu_) = false;
    std::vector<std::thread> workers_ ORVIK_GUARDED_BY(mu_);
    mutable Mutex failures_mu_;  // written by the workers
    Failures failures_ ORVIK_GUARDED_BY(failures_mu_);
};

// How the runners start a worker thread (std::thread when none is set).
// Tests only: one that throws std::system_error stands for a system that
// refuses threads; an empty function restores the default.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
void set_thread_starter_for_tests(ThreadStarter starter);

// A map from key (a host) to a FIFO semaphore, made on first use with
// permits_for(key) permits (at least one) and kept while the map lives.
class KeyedSlots {
public:
    explicit KeyedSlots(std::function<std::size_t(const std::string&)> permits_for)
        : permits_for_(std::move(permits_for)) {}
    // Holds the mutex only for the lookup: the caller waits for a permit after.
    Semaphore& slot(const std::string& key);

private:
    Mutex mu_;
    const std::function<std::size_t(const std::string&)> permits_for_;
    // The semaphores themselves are not moved once made.
    std::map<std::string, std::unique_ptr<Semaphore>> slots_ ORVIK_GUARDED_BY(mu_);
};

}  // namespace orvik
