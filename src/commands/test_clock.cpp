/*
 * Replaces the process clock with one whose sleeps return at once and move now() forward by the
 * slept total, logging each wait to a file.
 */
#include "commands/test_clock.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"

namespace orvik::commands {

namespace {

class RecordingClock : public Clock {
public:
    explicit RecordingClock(std::string path) : path_(std::move(path)) {}
    Timestamp now() override {
        std::lock_guard lock(mu_);
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
               slept_;
    }
    void sleep_for(std::chrono::nanoseconds d) override {
        std::lock_guard lock(mu_);
        slept_ += d;
        // The file is reopened and closed for every wait while the lock is held, so each wait
        // writes one whole line. The duration is truncated, so a 1.5 ms wait (1500000 ns) is
        // logged as 1.
        std::ofstream(path_, std::ios::app)
            << std::chrono::duration_cast<std::chrono::milliseconds>(d).count() << '\n';
    }

private:
    std::mutex mu_;
    std::string path_;
    std::chrono::nanoseconds slept_{0};
};

}  // namespace

void install_test_clock() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* path = std::getenv("ORVIK_TI_TEST_SLEEP_LOG");
        // An empty variable counts as unset. call_once makes every later call do nothing, even
        // when the first call found no variable.
        if (path && *path) set_process_clock(std::make_shared<RecordingClock>(path));
    });
}

}  // namespace orvik::commands
