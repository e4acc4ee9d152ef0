#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "base/temp_files.h"
#include "platform/fd.h"

extern char** environ;

namespace orvik::platform {
namespace {

std::string os_text(int code) { return std::system_category().message(code); }

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// The limits of `command` on the running child; 0, or the error of prlimit.
int limit_child(pid_t pid, const ChildCommand& command) {
    using Resource = decltype(RLIMIT_CPU);
    const auto set = [pid](Resource resource, rlim_t soft, rlim_t hard) {
        const struct rlimit limit { soft, hard };
        // A child that has ended already needs no limit.
        return ::prlimit(pid, resource, &limit, nullptr) == 0 || errno == ESRCH ? 0 : errno;
    };
    const bool limited = command.cpu_limit.count() > 0 || command.address_space_limit > 0;
    if (!limited) return 0;
    if (const int err = set(RLIMIT_CORE, 0, 0)) return err;
    if (command.cpu_limit.count() > 0) {
        const auto cpu = static_cast<rlim_t>(command.cpu_limit.count());
        if (const int err = set(RLIMIT_CPU, cpu, cpu + 1)) return err;
    }
    if (command.address_space_limit > 0) {
        const auto bytes = static_cast<rlim_t>(command.address_space_limit);
        if (const int err = set(RLIMIT_AS, bytes, bytes)) return err;
    }
    return 0;
}

void check(int rc, const char* what) {
    if (rc != 0) throw SpawnError(std::string(what) + ": " + os_text(rc), rc);
}

// Keeps the last `keep` bytes of `sink` (all when 0), counting the rest in
// `dropped`; trims only once twice as much is held, so a long stream costs
// no more than a copy per `keep` bytes read.
void keep_last(std::string& sink, std::size_t keep, std::size_t& dropped, bool finished) {
    if (keep == 0 || sink.size() <= keep || (!finished && sink.size() < 2 * keep)) return;
    const std::size_t cut = sink.size() - keep;
    sink.erase(0, cut);
    dropped += cut;
}

// A started child until it is reaped. However run_child is left, by its
// end, an error or an exception, the child is killed if it has not been
// reaped yet and reaped then: none is left running, nor as a zombie.
class StartedChild {
public:
    // Registered when it must not outlive the program (ends_with_program).
    StartedChild(pid_t pid, bool registered) : pid_(pid) {
        if (registered) registration_.emplace(pid);
    }
    ~StartedChild() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        struct rusage usage {};
        reap(status, usage);
    }
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    // Waits for the child to end and reaps it: 0, or the error of the wait.
    int reap(int& status, struct rusage& usage) noexcept {
        // Let go once it has ended and before it is reaped, while its id
        // cannot name another process yet.
        siginfo_t ended{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
        registration_.reset();
        const pid_t pid = std::exchange(pid_, 0);
        while (::wait4(pid, &status, 0, &usage) < 0)
            if (errno != EINTR) return errno;
        return 0;
    }

private:
    pid_t pid_;
    std::optional<ChildRegistration> registration_;
};

// The error of a child ended because it could no longer be watched.
Error killed(const ChildCommand& command, const char* call, int err) {
    return Error("the child " + command.program + " was killed: " + call + ": " + os_text(err));
}

}  // namespace

ChildStop::ChildStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw Error("eventfd: " + os_text(errno));
}

ChildStop::~ChildStop() { ::close(fd_); }

void ChildStop::request() {
    if (requested_.exchange(true)) return;
    const std::uint64_t one = 1;
    // The counter only grows: the descriptor stays readable.
    [[maybe_unused]] ssize_t written = ::write(fd_, &one, sizeof one);
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& add,
                                          const std::vector<std::string>& remove) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [n, v] : add)
            if (n == name) replaced = true;
        for (const auto& n : remove)
            if (n == name) replaced = true;
        if (!replaced) out.emplace_back(entry);
    }
    for (const auto& [n, v] : add) out.push_back(n + "=" + v);
    return out;
}

ChildOutput run_child(const ChildCommand& command) {
    if (command.program.empty()) throw SpawnError(os_text(ENOENT), ENOENT);
    if (command.program.find('\0') != std::string::npos) throw SpawnError(os_text(EINVAL), EINVAL);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw SpawnError(os_text(errno), errno);
    Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw SpawnError(os_text(errno), errno);
    Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

    FileActions fa;
    // dup2 onto 0, 1 and 2 clears close-on-exec for the copies only.
    if (command.stdin_fd >= 0)
        check(posix_spawn_file_actions_adddup2(&fa.fa, command.stdin_fd, 0), "stdin");
    else
        check(posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0), "stdin");
    check(posix_spawn_file_actions_adddup2(&fa.fa, out_w.fd, 1), "stdout");
    check(posix_spawn_file_actions_adddup2(&fa.fa, err_w.fd, 2), "stderr");
    if (!command.cwd.empty()) check(posix_spawn_file_actions_addchdir_np(&fa.fa, command.cwd.c_str()), "cwd");

    // The child starts with default signal handling and an empty mask.
    SpawnAttr attr;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr.attr, &none);
    posix_spawnattr_setsigdefault(&attr.attr, &all);
    posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_s;
    argv_s.push_back(command.program);
    for (const auto& a : command.args) argv_s.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = environment_with(command.add_env, command.remove_env);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    bool search = command.program.find('/') == std::string::npos;
    // A child that must not outlive the program is registered before a
    // signal can end the program: until then this thread holds the signals
    // back (the child's own mask is set above).
    sigset_t before;
    if (command.ends_with_program) ::pthread_sigmask(SIG_BLOCK, &all, &before);
    int rc = search
                 ? posix_spawnp(&pid, command.program.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data())
                 : posix_spawn(&pid, command.program.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data());
    std::optional<StartedChild> child;
    if (rc == 0) child.emplace(pid, command.ends_with_program);
    if (command.ends_with_program) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (rc != 0) throw SpawnError(os_text(rc), rc);
    // From here on, every way out of this function ends the child: an
    // error or exception kills and reaps it (StartedChild).
    out_w.reset();
    err_w.reset();
    // The child has started its program by now (posix_spawn returns after
    // the exec): whatever it did before these limits is counted against the
    // CPU limit all the same, and an address space already past its limit
    // only makes further allocations fail.
    if (const int err = limit_child(pid, command)) throw SpawnError("limits: " + os_text(err), err);
    // Readable once the child has ended, so that one that closed its
    // streams early is still held to its time-out and to a stop request.
    // Without it (an old kernel) the child is looked at every few
    // milliseconds once its streams are closed.
    const Fd ended{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};

    ChildOutput result;
    pollfd fds[4] = {{out_r.fd, POLLIN, 0},
                     {err_r.fd, POLLIN, 0},
                     {command.stop ? command.stop->fd() : -1, POLLIN, 0},
                     {ended.fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    std::size_t* dropped[2] = {&result.out_dropped, &result.err_dropped};
    // Standard output under max_out_bytes keeps its start.
    const std::size_t keep[2] = {command.max_out_bytes > 0 ? 0 : command.keep_last_bytes,
                                 command.keep_last_bytes};
    int open_count = 2;
    bool exited = false;
    char buf[65536];
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + command.timeout;
    std::optional<Clock::time_point> kill_at;  // after a stop request's SIGTERM
    while (open_count > 0 || !exited) {
        if (result.out_capped) {
            ::kill(pid, SIGKILL);
            break;
        }
        int wait_ms = -1;
        const auto wait_until = [&](Clock::time_point t) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
            const int ms = static_cast<int>(std::clamp<long long>(left, 0, 1000));
            wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
            return left > 0;
        };
        if (command.timeout.count() > 0 && !wait_until(deadline)) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // Read from the request itself, not only from the descriptor's
        // readiness: a poll that keeps being interrupted cannot hide it.
        if (command.stop && !result.stopped && command.stop->requested()) {
            ::kill(pid, SIGTERM);
            result.stopped = true;
            kill_at = Clock::now() + command.stop_grace;
            fds[2].fd = -1;
        }
        if (kill_at && !wait_until(*kill_at)) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (open_count == 0 && ended.fd < 0) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                break;
            wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);
        }
        if (::poll(fds, 4, wait_ms) < 0) {
            if (errno == EINTR) continue;
            throw killed(command, "poll", errno);
        }
        if (fds[3].fd >= 0 && fds[3].revents != 0) {
            exited = true;
            fds[3].fd = -1;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
                keep_last(*sinks[i], keep[i], *dropped[i], false);
                if (i == 0 && command.max_out_bytes > 0 && result.out.size() > command.max_out_bytes) {
                    result.out.resize(command.max_out_bytes);
                    result.out_capped = true;
                }
            } else if (got == 0) {
                fds[i].fd = -1;  // closed; the Fd owner closes it
                --open_count;
            } else if (errno != EINTR && errno != EAGAIN) {
                throw killed(command, "read", errno);
            }
        }
    }
    for (int i = 0; i < 2; ++i) keep_last(*sinks[i], keep[i], *dropped[i], true);
    int status = 0;
    struct rusage usage {};
    if (const int err = child->reap(status, usage)) throw Error("waitpid: " + os_text(err));
    result.max_rss_kb = usage.ru_maxrss;
    if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.signal = WTERMSIG(status);
    } else {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace orvik::platform
