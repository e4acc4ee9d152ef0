#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <tuple>

#include "platform/open.h"
#include "support/allocation_fault.h"
#include "support/poll_fault.h"
#include "support/support.h"

namespace orvik::platform {
namespace {

using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;

std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
    auto p = dir / name;
    write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p.string();
}

TEST(RunChild, PassesArgumentsWorkingFolderAndEnvironmentAndCapturesBothStreams) {
    TempDir dir;
    std::filesystem::create_directory(dir / "work");
    std::string prog = script(dir, "child.sh",
                              "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                              "echo\n"
                              "pwd\n"
                              "echo \"db=$ORVIK_TI_DB\"\n"
                              "echo \"home-kept=${HOME:+yes}\"\n"
                              "echo oops >&2\n"
                              "cat\n"  // stdin is /dev/null: ends at once
                              "exit 3\n");
    ::setenv("ORVIK_TI_DB", "inherited", 1);
    ChildOutput out = run_child({prog,
                                 {"a b", "", "$HOME", "--x;rm -rf /"},
                                 (dir / "work").string(),
                                 {{"ORVIK_TI_DB", "/tmp/x.db"}}});
    ::unsetenv("ORVIK_TI_DB");
    EXPECT_FALSE(out.signaled);
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_FALSE(out.success());
    std::string cwd = std::filesystem::canonical(dir / "work").string();
    EXPECT_EQ(out.out, "[a b][][$HOME][--x;rm -rf /]\n" + cwd + "\ndb=/tmp/x.db\nhome-kept=yes\n");
    EXPECT_EQ(out.err, "oops\n");
}

// An open file of the caller is the child's standard input, and the
// caller's descriptor stays open.
TEST(RunChild, AnOpenFileIsTheChildsStandardInput) {
    TempDir dir;
    write_file(dir / "in.txt", "line one\nline two\n");
    const int fd = ::open((dir / "in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ChildCommand command{"cat", {}, "", {}};
    command.stdin_fd = fd;
    const ChildOutput out = run_child(command);
    EXPECT_TRUE(out.success()) << out.err;
    EXPECT_EQ(out.out, "line one\nline two\n");
    EXPECT_EQ(::close(fd), 0);
}

TEST(RunChild, DrainsLargeOutputOnBothStreamsWithoutDeadlock) {
    TempDir dir;
    // About 1 MB on each stream, interleaved: more than any pipe buffer.
    std::string prog = script(dir, "big.sh",
                              "i=0; while [ $i -lt 4000 ]; do\n"
                              "  printf '%0256d' 0; printf '%0256d' 1 >&2; i=$((i+1)); done\n");
    ChildOutput out = run_child({prog, {}, "", {}});
    EXPECT_TRUE(out.success());
    EXPECT_EQ(out.out.size(), 4000u * 256);
    EXPECT_EQ(out.err.size(), 4000u * 256);
}

TEST(RunChild, ReportsSignalDeath) {
    TempDir dir;
    std::string prog = script(dir, "die.sh", "echo before\nkill -9 $$\n");
    ChildOutput out = run_child({prog, {}, "", {}});
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(out.signal, 9);
    EXPECT_EQ(out.out, "before\n");
    EXPECT_FALSE(out.success());
}

// The wall-clock time `work` takes.
std::chrono::steady_clock::duration time_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - start;
}

// The longest of three runs of a short child, start to end: what starting
// and reaping a child costs on this machine now.
std::chrono::steady_clock::duration short_child_run(const TempDir& dir) {
    ChildCommand short_child{script(dir, "short.sh", "exit 0\n"), {}, "", {}};
    std::chrono::steady_clock::duration longest{};
    for (int run = 0; run < 3; ++run) longest = std::max(longest, time_of([&] { run_child(short_child); }));
    return longest;
}

// The least that `measure` gives in up to three runs, the runs stopping at
// the first under `bound`: a busy machine only ever adds to a time, so one
// run within the bound is enough, and all three over it is no chance.
std::chrono::steady_clock::duration least_of_three(
    const std::function<std::chrono::steady_clock::duration()>& measure,
    std::chrono::steady_clock::duration bound) {
    auto least = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 3 && least >= bound; ++run) least = std::min(least, measure());
    return least;
}

TEST(RunChild, LeavesOutRemovedNamesAndKillsAChildPastItsTimeOut) {
    TempDir dir;
    ::setenv("ORVIK_TEST_GONE", "inherited", 1);
    ChildCommand env_command{script(dir, "env.sh", "echo \"gone=${ORVIK_TEST_GONE:-none}\"\n"), {}, "", {}};
    env_command.remove_env = {"ORVIK_TEST_GONE"};
    const ChildOutput env_out = run_child(env_command);
    ::unsetenv("ORVIK_TEST_GONE");
    EXPECT_EQ(env_out.out, "gone=none\n");
    EXPECT_FALSE(env_out.timed_out);

    // Killed (SIGKILL) by its time-out, thirty seconds before its own end,
    // and soon after the time-out: within it again and ten runs of a short
    // child on this machine.
    ChildCommand slow{script(dir, "slow.sh", "exec sleep 30\n"), {}, "", {}};
    slow.timeout = std::chrono::milliseconds(200);
    const auto bound = 2 * slow.timeout + 10 * short_child_run(dir);
    const auto took = least_of_three(
        [&] {
            ChildOutput out;
            const auto t = time_of([&] { out = run_child(slow); });
            EXPECT_TRUE(out.timed_out);
            EXPECT_TRUE(out.signaled);
            EXPECT_EQ(out.signal, 9);
            return t;
        },
        bound);
    EXPECT_LT(took, bound);
}

// A child writing without end is killed once it passes the output cap, and
// the first bytes up to the cap are kept.
TEST(RunChild, KillsAChildPastItsOutputCap) {
    TempDir dir;
    ChildCommand endless{script(dir, "yes.sh", "exec yes 0123456789abcdef\n"), {}, "", {}};
    endless.max_out_bytes = 100000;
    const ChildOutput out = run_child(endless);
    EXPECT_TRUE(out.out_capped);
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(out.signal, SIGKILL);
    ASSERT_EQ(out.out.size(), 100000u);
    EXPECT_EQ(out.out.substr(0, 34), "0123456789abcdef\n0123456789abcdef\n");
}

// Only the end of each stream is kept, and what was left out is counted:
// memory stays bounded however much a child writes.
TEST(RunChild, KeepsTheLastBytesOfEachStream) {
    TempDir dir;
    // 3,000,000 bytes of numbered 10-byte lines on each stream, then a last line.
    ChildCommand loud{script(dir, "loud.sh",
                             "seq -f '%09g' 1 300000\necho last out\n"
                             "seq -f '%09g' 1 300000 >&2\necho last err >&2\nexit 3\n"),
                      {},
                      "",
                      {}};
    loud.keep_last_bytes = 100000;
    const ChildOutput out = run_child(loud);
    EXPECT_EQ(out.exit_code, 3);
    for (auto [kept, dropped, last] : {std::tuple{&out.out, out.out_dropped, "300000\nlast out\n"},
                                       std::tuple{&out.err, out.err_dropped, "300000\nlast err\n"}}) {
        EXPECT_EQ(kept->size(), 100000u);
        EXPECT_EQ(dropped, 3000009u - 100000u);
        EXPECT_TRUE(kept->ends_with(last)) << kept->substr(kept->size() - 30);
    }
    loud.keep_last_bytes = 0;
    const ChildOutput whole = run_child(loud);
    EXPECT_EQ(whole.out.size(), 3000009u);
    EXPECT_EQ(whole.out_dropped + whole.err_dropped, 0u);
}

// A stop request ends a running child with SIGTERM, one that ignores it
// with SIGKILL after the grace time, and one started after the request at
// once.
TEST(RunChild, AStopRequestEndsTheChild) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string body;  // touches "ready" once it waits
        int signal;
    } cases[] = {
        {"SIGTERM", "touch ready\nexec sleep 30\n", SIGTERM},
        {"SIGTERM ignored", "trap '' TERM\ntouch ready\nwhile :; do sleep 0.05; done\n", SIGKILL},
    };
    const std::chrono::milliseconds grace(50);
    const auto bound = 2 * grace + 10 * short_child_run(dir);
    for (const Case& c : cases) {
        // Ended by the signal, the one ignoring SIGTERM by SIGKILL after
        // the grace time, long before its own end: within the grace time
        // and ten runs of a short child on this machine.
        const auto took = least_of_three(
            [&] {
                std::filesystem::remove(dir / "ready");
                auto stop = std::make_shared<ChildStop>();
                ChildCommand cmd{script(dir, "wait.sh", c.body), {}, dir.path().string(), {}};
                cmd.stop = stop;
                cmd.stop_grace = grace;
                const auto started = std::chrono::steady_clock::now();
                std::atomic<std::chrono::steady_clock::time_point::rep> requested{0};
                std::thread stopper([&] {
                    while (!std::filesystem::exists(dir / "ready") &&
                           std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    requested = std::chrono::steady_clock::now().time_since_epoch().count();
                    stop->request();
                });
                const ChildOutput out = run_child(cmd);
                const auto ended = std::chrono::steady_clock::now();
                stopper.join();
                EXPECT_TRUE(out.stopped) << c.what;
                EXPECT_TRUE(out.signaled) << c.what;
                EXPECT_EQ(out.signal, c.signal) << c.what;
                return ended - std::chrono::steady_clock::time_point(
                                   std::chrono::steady_clock::duration(requested.load()));
            },
            bound);
        EXPECT_LT(took, bound) << c.what;
    }
    auto stop = std::make_shared<ChildStop>();
    stop->request();
    stop->request();  // once is enough
    ChildCommand late{script(dir, "late.sh", "exec sleep 30\n"), {}, "", {}};
    late.stop = stop;
    const ChildOutput out = run_child(late);
    EXPECT_TRUE(out.stopped && out.signaled);
    EXPECT_EQ(out.signal, SIGTERM);
}

// A child that closes its streams and goes on is still held to its time-out
// and to a stop request.
TEST(RunChild, AChildThatClosedItsStreamsIsStillBounded) {
    TempDir dir;
    const auto short_run = short_child_run(dir);
    const std::string program = script(dir, "quiet.sh", "exec >&- 2>&-\ntouch ready\nexec sleep 30\n");
    for (const bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "stop request" : "time-out");
        const std::chrono::milliseconds grace(50), timeout(200);
        const auto limit = 2 * (by_stop ? grace : timeout) + 10 * short_run;
        const auto took = least_of_three(
            [&] {
                std::filesystem::remove(dir / "ready");
                ChildCommand cmd{program, {}, dir.path().string(), {}};
                auto stop = std::make_shared<ChildStop>();
                if (by_stop) {
                    cmd.stop = stop;
                    cmd.stop_grace = grace;
                } else {
                    cmd.timeout = timeout;
                }
                // Asked for once the streams are closed.
                std::thread stopper([&] {
                    if (!by_stop) return;
                    for (int i = 0; i < 5000 && !std::filesystem::exists(dir / "ready"); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    stop->request();
                });
                ChildOutput out;
                const auto t = time_of([&] { out = run_child(cmd); });
                stopper.join();
                EXPECT_TRUE(std::filesystem::exists(dir / "ready"));
                EXPECT_EQ(by_stop ? out.stopped : out.timed_out, true);
                EXPECT_TRUE(out.signaled);
                EXPECT_EQ(out.signal, by_stop ? SIGTERM : SIGKILL);
                return t;
            },
            limit);
        EXPECT_LT(took, limit);
    }
}

// Whether the child `pid` is gone: ended and reaped, no zombie left.
bool reaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

// Ends and reaps a child that a failed check left behind.
void end_leftover(pid_t pid) {
    if (pid <= 0 || reaped(pid)) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

// The process id a child wrote to `file`, or 0.
pid_t pid_in(const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? static_cast<pid_t>(std::stol(read_file(file))) : 0;
}

// A child that writes its id to "pid" and then "ready" to its output, and
// outlives every bound by far, ignoring SIGTERM.
constexpr const char* kLongChild =
    "trap '' TERM\necho $$ > pid.tmp; mv pid.tmp pid\necho ready\nexec sleep 30\n";

// A poll that fails never leaves the child running. An interrupted one is
// tried again, with the time-out and a stop request kept; any other error
// kills and reaps the child and reaches the caller, naming its cause, as
// soon as it happens: within the time-out, within the stop's grace. The
// time-out has to leave the child time to say it is ready, which a busy
// machine may not give, and the poll then never fails: that run is tried
// again with twice the time-out. Of up to three runs, one within the bound
// is enough.
TEST(RunChild, AFailedPollEndsTheChildWithinItsBounds) {
    TempDir dir;
    const auto short_run = short_child_run(dir);
    const std::string program = script(dir, "long.sh", kLongChild);
    for (const int error : {EINTR, ENOMEM, EINVAL}) {
        for (const bool by_stop : {false, true}) {
            SCOPED_TRACE(std::string(strerrorname_np(error)) + (by_stop ? ", stop request" : ", time-out"));
            std::optional<ChildOutput> out;
            std::string failure;
            int failed = 0;
            pid_t pid = 0;
            std::chrono::steady_clock::duration took{}, limit{};
            // Long enough for the child to say it is ready first.
            auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::milliseconds(200) + 20 * short_run);
            for (int run = 0; run < 3; ++run, timeout *= 2) {
                std::filesystem::remove(dir / "pid");
                ChildCommand cmd{program, {}, dir.path().string(), {}};
                std::shared_ptr<ChildStop> stop;
                if (by_stop) {
                    stop = std::make_shared<ChildStop>();
                    cmd.stop = stop;
                    cmd.stop_grace = std::chrono::milliseconds(50);
                    // Only so that a stop never seen does not wait for ever.
                    cmd.timeout = std::chrono::seconds(20);
                } else {
                    cmd.timeout = timeout;
                }
                limit =
                    2 * (by_stop ? std::chrono::milliseconds(cmd.stop_grace) : cmd.timeout) + 10 * short_run;
                // Every poll fails once the child has written its id; the stop
                // is asked for then.
                out.reset();
                failure.clear();
                took = time_of([&] {
                    orvik::testing::PollFault fault(error, [&] {
                        const bool ready = std::filesystem::exists(dir / "pid");
                        if (ready && stop) stop->request();
                        return ready;
                    });
                    try {
                        out = run_child(cmd);
                    } catch (const Error& e) {
                        failure = e.message();
                    }
                    failed = fault.failed;
                });
                pid = pid_in(dir / "pid");
                if (pid > 0) {
                    EXPECT_TRUE(reaped(pid));
                    end_leftover(pid);
                }
                if (failed > 0 && took < limit) break;
            }
            EXPECT_GT(pid, 0);
            EXPECT_GT(failed, 0);
            EXPECT_LT(took, limit);
            if (error == EINTR) {
                ASSERT_TRUE(out) << failure;
                EXPECT_EQ(by_stop ? out->stopped : out->timed_out, true);
                EXPECT_TRUE(out->signaled && out->signal == SIGKILL) << out->signal;
            } else {
                EXPECT_FALSE(out);
                EXPECT_EQ(failure, "the child " + program + " was killed: poll: " + std::strerror(error));
            }
        }
    }
}

// Output that cannot be kept (memory has run out as it grows) ends the
// child: killed and reaped before the failure reaches the caller, with a
// time-out and a stop at hand or not.
TEST(RunChild, AChildWhoseOutputCannotBeKeptIsEndedFirst) {
    if (!orvik::testing::AllocationFault::injectable())
        GTEST_SKIP() << "allocations cannot be made to fail in this build (ThreadSanitizer's operator new)";
    TempDir dir;
    const std::string program = script(
        dir, "loud.sh", "echo $$ > pid.tmp; mv pid.tmp pid\nhead -c 4000000 /dev/zero\nexec sleep 30\n");
    struct Case {
        const char* what;
        std::size_t keep_last_bytes;
        bool bounded;
    } cases[] = {
        {"all of it kept", 0, false},
        {"its end kept, with a time-out and a stop", 2 * 1024 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "pid");
        ChildCommand cmd{program, {}, dir.path().string(), {}};
        cmd.keep_last_bytes = c.keep_last_bytes;
        if (c.bounded) {
            cmd.timeout = std::chrono::seconds(20);
            cmd.stop = std::make_shared<ChildStop>();
        }
        bool thrown = false;
        {
            orvik::testing::AllocationFault fault(1024 * 1024);
            try {
                run_child(cmd);
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
        }
        EXPECT_TRUE(thrown);
        const pid_t pid = pid_in(dir / "pid");
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(reaped(pid));
        end_leftover(pid);
    }
}

// The CPU limit ends a busy child by itself (SIGXCPU), with no clock
// waiting for it (a real wait of 1 s, longer on a busy machine; the
// time-out is only there so that a child the limit missed cannot run for
// ever): the child has used no more than about the limit's CPU time. How
// much less is the kernel's count, not the program's: the kernel ends the
// child by its own measure of CPU time, which the one reported for a reaped
// child may fall short of.
TEST(RunChild, ACpuLimitEndsABusyChild) {
    TempDir dir;
    ChildCommand busy{script(dir, "busy.sh", "while :; do :; done\n"), {}, "", {}};
    busy.cpu_limit = std::chrono::seconds(1);
    busy.timeout = std::chrono::seconds(120);
    const auto before = orvik::testing::reaped_children_cpu_time();
    const ChildOutput out = run_child(busy);
    const auto used = orvik::testing::reaped_children_cpu_time() - before;
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(out.signal, SIGXCPU);
    EXPECT_FALSE(out.timed_out);
    const std::chrono::milliseconds limit = busy.cpu_limit;
    EXPECT_LT(used, limit * 3 / 2);
}

TEST(RunChild, StartFailuresThrowSpawnError) {
    TempDir dir;
    std::string ok = script(dir, "ok.sh", "exit 0\n");
    write_file(dir / "not_exec.sh", "#!/bin/sh\n");
    struct Case {
        const char* what;
        ChildCommand cmd;
    } cases[] = {
        {"missing path", {(dir / "nope").string(), {}, "", {}}},
        {"bare name not on PATH", {"orvik-ti-surely-not-on-path", {}, "", {}}},
        {"empty name", {"", {}, "", {}}},
        {"not executable", {(dir / "not_exec.sh").string(), {}, "", {}}},
        {"missing working folder", {ok, {}, (dir / "no_such_dir").string(), {}}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(run_child(c.cmd), SpawnError) << c.what;
    }
}

TEST(RunChild, BareNameIsSearchedOnPath) {
    ChildOutput out = run_child({"sh", {"-c", "echo hi"}, "", {}});
    EXPECT_TRUE(out.success());
    EXPECT_EQ(out.out, "hi\n");
}

TEST(OpenInDefaultApp, PassesTheTargetAsOneArgument) {
    TempDir dir;
    struct Case {
        std::string target, expected;
    } cases[] = {
        {"https://example.test/a%20b?x=1&y=$(id)", "1\nhttps://example.test/a%20b?x=1&y=$(id)\n"},
        {"-n", "1\n./-n\n"},  // never taken for an option
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string record = (dir / ("args" + std::to_string(i))).string();
        std::string opener = script(dir, "open" + std::to_string(i++),
                                    "printf '%s\\n' \"$#\" \"$@\" > '" + record + ".tmp'; mv '" + record +
                                        ".tmp' '" + record + "'\n");
        open_in_default_app(c.target, opener);
        // The opener runs in the background; wait for its record.
        for (int n = 0; n < 300 && !std::filesystem::exists(record); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(read_file(record), c.expected);
    }
    EXPECT_THROW(open_in_default_app("x", (dir / "missing").string()), Error);
    EXPECT_THROW(open_in_default_app("", "true"), Error);
}

}  // namespace
}  // namespace orvik::platform
