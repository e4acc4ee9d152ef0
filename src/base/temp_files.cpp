#include "base/temp_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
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
    // Empty for a file; for a folder, the ending of the names to remove.
    char suffix[64];
};

static_assert(std::atomic<int>::is_always_lock_free, "the remover needs lock-free atomics");

constexpr int kSlots = 32;
Slot g_slots[kSlots];

// The slot taken for `path` (and `suffix`), or -1.
int register_path(const std::filesystem::path& path, std::string_view suffix) {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    if (ec || absolute.size() >= sizeof(Slot::path) || suffix.size() >= sizeof(Slot::suffix)) return -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slot.path, absolute.c_str(), absolute.size() + 1);
        if (!suffix.empty()) std::memcpy(slot.suffix, suffix.data(), suffix.size());
        slot.suffix[suffix.size()] = '\0';
        slot.state.store(kLive, std::memory_order_release);
        return i;
    }
    return -1;
}

void release(int slot) {
    if (slot < 0) return;
    int expected = kLive;
    // Claimed by the remover: the program is ending; the slot stays.
    g_slots[slot].state.compare_exchange_strong(expected, kFree);
}

bool ends_with(const char* name, const char* suffix) {
    const std::size_t n = std::strlen(name), k = std::strlen(suffix);
    return n >= k && std::memcmp(name + n - k, suffix, k) == 0;
}

// Unlinks the files of `folder` whose names end with `suffix`, with system
// calls only (no allocation, no lock). A pass that removes files may miss
// some that the removals moved, so passes go on until one removes none.
void remove_matching(const char* folder, const char* suffix) noexcept {
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buf[8192];
    for (int pass = 0; pass < 16; ++pass) {
        bool removed = false;
        if (::lseek(dir, 0, SEEK_SET) != 0) break;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: inode, offset, record length, type, name.
                unsigned short length = 0;
                std::memcpy(&length, buf + at + 16, sizeof length);
                const char* name = buf + at + 19;
                if (length == 0) break;
                if (ends_with(name, suffix) && ::unlinkat(dir, name, 0) == 0) removed = true;
                at += length;
            }
        }
        if (!removed) break;
    }
    ::close(dir);
}

}  // namespace

TempFileRegistration::TempFileRegistration(const std::filesystem::path& temp)
    : slot_(register_path(temp, {})) {}

TempFileRegistration::~TempFileRegistration() { release(slot_); }

TempFolderRegistration::TempFolderRegistration(const std::filesystem::path& folder, std::string_view suffix)
    : slot_(suffix.empty() ? -1 : register_path(folder, suffix)) {}

TempFolderRegistration::~TempFolderRegistration() { release(slot_); }

void remove_registered_temp_files() noexcept {
    for (Slot& slot : g_slots) {
        int expected = kLive;
        if (!slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) continue;
        if (slot.suffix[0] == '\0')
            ::unlink(slot.path);
        else
            remove_matching(slot.path, slot.suffix);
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

void end_abruptly(int signal, int status) noexcept {
    end_registered_children();
    remove_registered_temp_files();
    if (signal != 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(signal, &dfl, nullptr);
        ::raise(signal);
        // Inside its handler the signal is blocked: let it through.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    }
    ::_exit(status);
}

namespace {

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT};

extern "C" void end_by_signal(int signal) { end_abruptly(signal, 128 + signal); }

void install_ending_handler(int signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0) return;
    // An ignored signal stays ignored, a handler of the program's own stays.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    struct sigaction sa {};
    sa.sa_handler = end_by_signal;
    sigemptyset(&sa.sa_mask);
    for (int other : kEndingSignals) sigaddset(&sa.sa_mask, other);
    ::sigaction(signal, &sa, nullptr);
}

}  // namespace

void end_abruptly_on_ending_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : kEndingSignals) install_ending_handler(signal);
    });
}

}  // namespace orvik
