// The console program with a recording clock, for the tests that run it
// through waits (never installed). The first argument names a file that
// every wait of the run is appended to (milliseconds, one per line); the
// wait returns at once and the clock moves on by the waited time. The other
// arguments are the console program's own.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "commands/entry.h"

namespace {

class RecordingClock : public orvik::Clock {
public:
    explicit RecordingClock(std::string path) : path_(std::move(path)) {}
    orvik::Timestamp now() override {
        std::lock_guard lock(mu_);
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
               slept_;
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
    std::chrono::nanoseconds slept_{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <sleep log> [orvik-ti arguments...]\n", argc > 0 ? argv[0] : "");
        return 2;
    }
    orvik::set_process_clock(std::make_shared<RecordingClock>(argv[1]));
    // The program's own path stays first, so usage lines name it as before.
    argv[1] = argv[0];
    return orvik::commands::program_main(argc - 1, argv + 1);
}
