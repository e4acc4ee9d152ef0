#pragma once
// Everything that reads the time or waits goes through a Clock, so tests can
// use a fake one that records sleeps and returns at once.
#include <chrono>
#include <memory>

#include "base/time.h"

namespace orvik {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The process-wide clock: the system clock unless replaced.
Clock& process_clock();
// Replaces the process clock (tests); returns the previous one.
std::shared_ptr<Clock> set_process_clock(std::shared_ptr<Clock> clock);
std::shared_ptr<Clock> make_system_clock();

}  // namespace orvik
