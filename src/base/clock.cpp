#include "base/clock.h"

#include <mutex>
#include <thread>
#include <vector>

namespace orvik {

namespace {

class SystemClock : public Clock {
public:
    Timestamp now() override {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    }
    void sleep_for(std::chrono::nanoseconds d) override {
        if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
    }
};

std::mutex g_clock_mu;  // guards clock_slot() and retired()

std::shared_ptr<Clock>& clock_slot() {
    static std::shared_ptr<Clock> clock = make_system_clock();
    return clock;
}

// Keeps replaced clocks alive: a thread may still hold a reference obtained
// from process_clock() while a test swaps the clock.
std::vector<std::shared_ptr<Clock>>& retired() {
    static std::vector<std::shared_ptr<Clock>> list;
    return list;
}

}  // namespace

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

Clock& process_clock() {
    std::lock_guard lock(g_clock_mu);
    return *clock_slot();
}

std::shared_ptr<Clock> set_process_clock(std::shared_ptr<Clock> clock) {
    if (!clock) clock = make_system_clock();
    std::lock_guard lock(g_clock_mu);
    std::shared_ptr<Clock> previous = clock_slot();
    retired().push_back(previous);
    clock_slot() = std::move(clock);
    return previous;
}

}  // namespace orvik
