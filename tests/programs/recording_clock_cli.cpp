// The console program with a recording clock, for the tests that run it
// through waits (never installed). The first argument names a file that
// every wait of the run is appended to (milliseconds, one per line); the
// wait returns at once and the clock moves on by the waited time. When the
// next argument is "--clock-start=<RFC 3339 time>", the clock starts at
// that time instead of the system's and runs from there, for the tests
// that depend on the date. The other arguments are the console program's
// own.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/time.h"
#include "commands/entry.h"

namespace {

class RecordingClock : public orvik::Clock {
public:
    RecordingClock(std::string path, std::optional<orvik::Timestamp> start)
        : path_(std::move(path)), start_(start) {}
    orvik::Timestamp now() override {
        std::lock_guard lock(mu_);
        const orvik::Timestamp base =
            start_ ? *start_ + (std::chrono::steady_clock::now() - started_)
                   : std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        return base + slept_;
    }
    void sleep_for(std::chrono::nanoseconds d) override {
        std::lock_guard lock(mu_);
        slept_ += d;
        std::ofstream(path_, std::ios::app)
            << std::chrono::duration_cast<std::chrono::milliseconds>(d).count() << '\n';
    }

private:
    std::mutex mu_;  // guards slept_ and the appends to the file
    std::string path_;
    std::optional<orvik::Timestamp> start_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds slept_{0};
};

constexpr const char* kClockStart = "--clock-start=";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <sleep log> [%s<RFC 3339 time>] [orvik-ti arguments...]\n",
                     argc > 0 ? argv[0] : "", kClockStart);
        return 2;
    }
    std::optional<orvik::Timestamp> start;
    int taken = 1;  // the sleep log
    if (argc > 2 && std::strncmp(argv[2], kClockStart, std::strlen(kClockStart)) == 0) {
        start = orvik::parse_rfc3339(argv[2] + std::strlen(kClockStart));
        if (!start) {
            std::fprintf(stderr, "%s: not an RFC 3339 time: %s\n", argv[0], argv[2]);
            return 2;
        }
        taken = 2;
    }
    orvik::set_process_clock(std::make_shared<RecordingClock>(argv[1], start));
    // The program's own path stays first, so usage lines name it as before.
    argv[taken] = argv[0];
    return orvik::commands::program_main(argc - taken, argv + taken);
}
