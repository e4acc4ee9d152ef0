#include "base/temp_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/support.h"

namespace orvik {
namespace {

// The abrupt end, however it is asked for: the registered child is killed
// and reaped, the registered temporary file removed, and the program ends
// by the signal or with the status it was given.
TEST(EndAbruptly, EndsTheChildrenRemovesTheFilesAndLeaves) {
    struct Case {
        const char* what;
        int signal, status;
        bool block_first;  // as inside the signal's own handler
        int ended_by;      // the signal seen, 0 for an exit with `status`
    } cases[] = {
        {"a status", 0, 101, false, 0},
        {"a signal", SIGTERM, 143, false, SIGTERM},
        {"a blocked signal", SIGTERM, 143, true, SIGTERM},
        {"an ignored signal", SIGPIPE, 141, false, SIGPIPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const std::filesystem::path temp = dir / "out.csv.tmp";
        int pids[2];
        ASSERT_EQ(::pipe(pids), 0);
        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            ::close(pids[0]);
            std::signal(SIGPIPE, SIG_IGN);  // as the console program runs
            if (c.block_first) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, c.signal);
                ::sigprocmask(SIG_BLOCK, &set, nullptr);
            }
            const pid_t sleeper = ::fork();
            if (sleeper == 0) {
                ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ChildRegistration child(sleeper);
            std::ofstream(temp) << "partial";
            TempFileRegistration file(temp);
            (void)!::write(pids[1], &sleeper, sizeof sleeper);
            end_abruptly(c.signal, c.status);
        }
        ::close(pids[1]);
        pid_t sleeper = 0;
        const bool told = ::read(pids[0], &sleeper, sizeof sleeper) == ssize_t(sizeof sleeper);
        ::close(pids[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        ASSERT_TRUE(told);
        if (c.ended_by != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.ended_by) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
        }
        EXPECT_FALSE(std::filesystem::exists(temp));
        // Reaped by the program as it ended, so gone at once.
        const bool gone = ::kill(sleeper, 0) != 0 && errno == ESRCH;
        EXPECT_TRUE(gone) << "the child still runs";
        if (!gone) ::kill(sleeper, SIGKILL);
    }
}

}  // namespace
}  // namespace orvik
