/*
 * Replaces poll in its program: while the calling thread's newest PollFault lives and its `from`
 * is empty or returns true, the call counts a failure and fails with that fault's error, and
 * otherwise the next poll runs.
 */
#include "support/poll_fault.h"

#include <dlfcn.h>
#include <poll.h>

#include <cerrno>
#include <utility>

namespace orvik::testing {
namespace {

thread_local PollFault* t_poll_fault = nullptr;

}  // namespace

PollFault::PollFault(int error_, std::function<bool()> from_)
    : error(error_), from(std::move(from_)), outer_(t_poll_fault) {
    t_poll_fault = this;
}

// Restores the fault that was current at construction, so nested faults unwind like a stack.
PollFault::~PollFault() { t_poll_fault = outer_; }

}  // namespace orvik::testing

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
    using PollCall = int (*)(struct pollfd*, nfds_t, int);
    static const auto next = reinterpret_cast<PollCall>(::dlsym(RTLD_NEXT, "poll"));
    if (orvik::testing::PollFault* fault = orvik::testing::t_poll_fault;
        fault && (!fault->from || fault->from())) {
        ++fault->failed;
        errno = fault->error;
        return -1;
    }
    return next(fds, count, timeout);
}
