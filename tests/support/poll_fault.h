#pragma once
// Makes a thread's polls fail. The test programs that use it define poll
// themselves, in front of the C library's, which they call on: while a
// PollFault of the calling thread lives (and once its condition holds),
// the call fails with the fault's error at once, as the system's would;
// every other poll waits as before.
#include <functional>

namespace orvik::testing {

struct PollFault {
    // The polls of this thread fail with `error` while this lives, once
    // `from` holds (from the first poll when it is empty).
    explicit PollFault(int error, std::function<bool()> from = {});
    ~PollFault();
    PollFault(const PollFault&) = delete;
    PollFault& operator=(const PollFault&) = delete;

    int error;
    std::function<bool()> from;
    int failed = 0;  // the polls made to fail

private:
    PollFault* outer_;
};

}  // namespace orvik::testing
