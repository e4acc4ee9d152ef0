#include "base/runtime.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "base/check.h"
#include "base/error.h"

namespace orvik {

Semaphore::Semaphore(std::size_t permits) : capacity_(permits), permits_(permits) {
    // With no permit every acquire would wait for ever.
    ORVIK_CHECK(permits > 0);
}

void Semaphore::acquire() {
    MutexLock lock(mu_);
    const std::uint64_t ticket = next_ticket_++;
    while (serving_ != ticket || permits_ == 0) cv_.wait(mu_);
    --permits_;
    ++serving_;
    // The next ticket holder may be able to go now as well.
    cv_.notify_all();
}

void Semaphore::release() {
    {
        MutexLock lock(mu_);
        // Only a taken permit is given back.
        ORVIK_CHECK(permits_ < capacity_);
        ++permits_;
    }
    cv_.notify_all();
}

std::size_t Semaphore::available() {
    MutexLock lock(mu_);
    return permits_;
}

std::size_t Semaphore::waiting() {
    MutexLock lock(mu_);
    return static_cast<std::size_t>(next_ticket_ - serving_);
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& o) noexcept {
    if (this != &o) {
        reset();
        s_ = o.s_;
        o.s_ = nullptr;
    }
    return *this;
}

void Semaphore::Permit::reset() {
    if (s_) {
        s_->release();
        s_ = nullptr;
    }
}

namespace {

Mutex g_starter_mu;
ThreadStarter g_starter ORVIK_GUARDED_BY(g_starter_mu);

std::thread start_thread(std::function<void()> body) {
    ThreadStarter starter;
    {
        MutexLock lock(g_starter_mu);
        starter = g_starter;
    }
    if (starter) return starter(std::move(body));
    return std::thread(std::move(body));
}

}  // namespace

void set_thread_starter_for_tests(ThreadStarter starter) {
    MutexLock lock(g_starter_mu);
    g_starter = std::move(starter);
}

BoundedRunner::BoundedRunner(std::size_t limit)
    : sem_(limit == 0 ? 1 : limit), limit_(limit == 0 ? 1 : limit) {}

BoundedRunner::~BoundedRunner() {
    wait_all();
    std::vector<std::thread> workers;
    {
        MutexLock lock(mu_);
        stopping_ = true;
        workers.swap(workers_);
    }
    work_cv_.notify_all();
    for (auto& t : workers) t.join();
}

void BoundedRunner::spawn(std::function<void()> task) {
    // The permit is taken here, before the job is queued, so tasks start in
    // the order they are spawned and never more than the limit are alive.
    Job job{std::move(task), sem_.take()};
    MutexLock lock(mu_);
    // Every idle worker may be spoken for by the jobs queued before this one.
    if (idle_ <= queue_.size() && workers_.size() < limit_) {
        // Room first: a thread made and then not kept would end the program.
        if (workers_.size() == workers_.capacity())
            workers_.reserve(std::min(limit_, std::max<std::size_t>(8, 2 * workers_.size())));
        try {
            workers_.push_back(start_thread([this] { work(); }));
        } catch (const std::system_error& e) {
            // With a worker alive the job waits for it; with none it could never run.
            if (workers_.empty()) throw Error("could not start a thread", Error(e.code().message()));
        }
    }
    queue_.push_back(std::move(job));
    ++pending_;
    lock.unlock();
    work_cv_.notify_one();
}

void BoundedRunner::work() {
    MutexLock lock(mu_);
    for (;;) {
        ++idle_;
        while (!stopping_ && queue_.empty()) work_cv_.wait(mu_);
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing left to do
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run(job);
        lock.lock();
        if (--pending_ == 0) done_cv_.notify_all();
    }
}

void BoundedRunner::run(Job& job) {
    try {
        if (job.task) job.task();
    } catch (...) {
        // Nothing escapes a worker; the run tells of it when it ends.
        std::string what = "unknown exception";
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            // Counted all the same, as an unknown exception.
        }
        MutexLock lock(failures_mu_);
        if (failures_.count++ == 0) failures_.first = std::move(what);
    }
    // What the task captured goes before its permit: at most `limit` tasks'
    // belongings are alive at any time.
    job.task = nullptr;
    job.permit.reset();
}

void BoundedRunner::wait_all() {
    MutexLock lock(mu_);
    while (pending_ != 0) done_cv_.wait(mu_);
}

BoundedRunner::Failures BoundedRunner::failures() const {
    MutexLock lock(failures_mu_);
    return failures_;
}

Semaphore& KeyedSlots::slot(const std::string& key) {
    MutexLock lock(mu_);
    std::unique_ptr<Semaphore>& s = slots_[key];
    if (!s) s = std::make_unique<Semaphore>(std::max<std::size_t>(permits_for_(key), 1));
    return *s;
}

}  // namespace orvik
