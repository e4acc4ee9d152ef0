/*
 * Replaces fsync, fdatasync and syncfs in its program: each call passes on to the next definition
 * found through RTLD_NEXT and, while the calling thread has a SyncCounter, first adds one to its
 * files (fsync, fdatasync) or file_systems (syncfs).
 */
#include "support/sync_counter.h"

#include <dlfcn.h>

namespace orvik::testing {
namespace {

thread_local SyncCounter* t_counter = nullptr;

using SyncCall = int (*)(int);

// The C library's function of that name.
SyncCall next_call(const char* name) { return reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name)); }

// `count` is a pointer to member, so one helper serves both fields; only the thread's newest
// counter is bumped, and an outer one misses calls made while an inner one lives.
int counted(SyncCall next, int SyncCounter::*count, int fd) {
    if (t_counter) ++(t_counter->*count);
    return next(fd);
}

}  // namespace

SyncCounter::SyncCounter() : outer_(t_counter) { t_counter = this; }
SyncCounter::~SyncCounter() { t_counter = outer_; }

}  // namespace orvik::testing

using orvik::testing::SyncCounter;

extern "C" int fsync(int fd) {
    static const auto next = orvik::testing::next_call("fsync");
    return orvik::testing::counted(next, &SyncCounter::files, fd);
}

extern "C" int fdatasync(int fd) {
    static const auto next = orvik::testing::next_call("fdatasync");
    return orvik::testing::counted(next, &SyncCounter::files, fd);
}

extern "C" int syncfs(int fd) {
    static const auto next = orvik::testing::next_call("syncfs");
    return orvik::testing::counted(next, &SyncCounter::file_systems, fd);
}
