#include "base/temp_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace orvik {

// The remover may run in a signal handler, on any thread at any moment, so
// the registry is a fixed array of slots whose state is changed only by
// atomic exchanges: a writer takes a free slot, fills in its path and marks
// it live; the remover claims live slots and unlinks their paths; a writer
// frees its slot only while it is still live, so a path being unlinked is
// never overwritten.

namespace {

enum SlotState : int { kFree, kFilling, kLive, kClaimed };

struct Slot {
    std::atomic<int> state{kFree};
    char path[4096];
};

static_assert(std::atomic<int>::is_always_lock_free, "the remover needs lock-free atomics");

constexpr int kSlots = 32;
Slot g_slots[kSlots];

}  // namespace

TempFileRegistration::TempFileRegistration(const std::filesystem::path& temp) {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(temp, ec).string();
    if (ec || absolute.size() >= sizeof(Slot::path)) return;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slot.path, absolute.c_str(), absolute.size() + 1);
        slot.state.store(kLive, std::memory_order_release);
        slot_ = i;
        return;
    }
}

TempFileRegistration::~TempFileRegistration() {
    if (slot_ < 0) return;
    int expected = kLive;
    // Claimed by the remover: the program is ending; the slot stays.
    g_slots[slot_].state.compare_exchange_strong(expected, kFree);
}

void remove_registered_temp_files() noexcept {
    for (Slot& slot : g_slots) {
        int expected = kLive;
        if (slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire))
            ::unlink(slot.path);
    }
}

// The children are slots holding a process id (0: free); the ender claims
// a slot by exchanging its id for -1, which no registration takes again.
namespace {

constexpr int kChildSlots = 8;
std::atomic<int> g_children[kChildSlots];

}  // namespace

ChildRegistration::ChildRegistration(int pid) {
    for (int i = 0; i < kChildSlots && pid > 0; ++i) {
        int expected = 0;
        if (g_children[i].compare_exchange_strong(expected, pid)) {
            slot_ = i;
            return;
        }
    }
}

ChildRegistration::~ChildRegistration() {
    if (slot_ < 0) return;
    int expected = g_children[slot_].load();
    // Claimed by the ender (-1): the program is ending; the slot stays.
    if (expected > 0) g_children[slot_].compare_exchange_strong(expected, 0);
}

void end_registered_children() noexcept {
    for (std::atomic<int>& slot : g_children) {
        int pid = slot.load();
        if (pid <= 0 || !slot.compare_exchange_strong(pid, -1)) continue;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

}  // namespace orvik
