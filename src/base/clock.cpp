/*
 * Holds the process-wide Clock behind g_clock_mu. SystemClock reads std::chrono::system_clock at
 * nanosecond precision. process_clock hands out a reference to the current clock.
 * set_process_clock swaps the clock and keeps each replaced one alive in retired(), so references
 * from earlier process_clock calls stay valid.
 */
#include "base/clock.h"

#include <thread>
#include <vector>

#include "base/mutex.h"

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

Mutex g_clock_mu;

std::shared_ptr<Clock>& clock_slot() ORVIK_REQUIRES(g_clock_mu) {
    static std::shared_ptr<Clock> clock = make_system_clock();
    return clock;
}

// Keeps replaced clocks alive: a thread may still hold a reference obtained
// from process_clock() while a test swaps the clock.
std::vector<std::shared_ptr<Clock>>& retired() ORVIK_REQUIRES(g_clock_mu) {
    static std::vector<std::shared_ptr<Clock>> list;
    return list;
}

}  // namespace

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

Clock& process_clock() {
    MutexLock lock(g_clock_mu);
    return *clock_slot();
}

std::shared_ptr<Clock> set_process_clock(std::shared_ptr<Clock> clock) {
    // A null argument installs a fresh system clock.
    if (!clock) clock = make_system_clock();
    MutexLock lock(g_clock_mu);
    std::shared_ptr<Clock> previous = clock_slot();
    retired().push_back(previous);
    clock_slot() = std::move(clock);
    return previous;
}

}  // namespace orvik
