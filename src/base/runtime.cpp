#include "base/runtime.h"

#include <algorithm>
#include <exception>

#include "base/check.h"

namespace orvik {

Semaphore::Semaphore(std::size_t permits) : capacity_(permits), permits_(permits) {
    // With no permit every acquire would wait for ever.
    ORVIK_CHECK(permits > 0);
}

void Semaphore::acquire() {
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return serving_ == ticket && permits_ > 0; });
    --permits_;
    ++serving_;
    // The next ticket holder may be able to go now as well.
    cv_.notify_all();
}

void Semaphore::release() {
    {
        std::lock_guard lock(mu_);
        // Only a taken permit is given back.
        ORVIK_CHECK(permits_ < capacity_);
        ++permits_;
    }
    cv_.notify_all();
}

std::size_t Semaphore::available() {
    std::lock_guard lock(mu_);
    return permits_;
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

BoundedRunner::BoundedRunner(std::size_t limit) : sem_(limit == 0 ? 1 : limit) {}

BoundedRunner::~BoundedRunner() { wait_all(); }

void BoundedRunner::spawn(std::function<void()> task) {
    // The permit is taken here, before the thread exists, so tasks start in
    // the order they are spawned and never more than the limit are alive.
    Semaphore::Permit permit = sem_.take();
    threads_.emplace_back([this, task = std::move(task), permit = std::move(permit)]() mutable {
        try {
            if (task) task();
        } catch (...) {
            // Nothing escapes a thread; the run tells of it when it ends.
            std::string what = "unknown exception";
            try {
                throw;
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
                // Counted all the same, as an unknown exception.
            }
            std::lock_guard lock(failures_mu_);
            if (failures_.count++ == 0) failures_.first = std::move(what);
        }
        permit.reset();
    });
}

void BoundedRunner::wait_all() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

BoundedRunner::Failures BoundedRunner::failures() const {
    std::lock_guard lock(failures_mu_);
    return failures_;
}

Semaphore& KeyedSlots::slot(const std::string& key) {
    std::lock_guard lock(mu_);
    std::unique_ptr<Semaphore>& s = slots_[key];
    if (!s) s = std::make_unique<Semaphore>(std::max<std::size_t>(permits_for_(key), 1));
    return *s;
}

}  // namespace orvik
