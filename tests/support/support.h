#pragma once
// Test helpers: temporary folders, running the built binaries, a loopback
// HTTP server and a fake clock.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace testing {
class AssertionResult;
}  // namespace testing

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orvik::testing {

std::filesystem::path fixtures_dir();  // tests/fixtures
std::string read_file(const std::filesystem::path& p);
// tests/fixtures/<folder>/<name>, read whole.
std::string read_fixture(std::string_view folder, std::string_view name);
void write_file(const std::filesystem::path& p, std::string_view content);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    long peak_rss_kb = 0;  // the program's peak resident memory
};

struct RunOptions {
    std::filesystem::path cwd;               // default: current folder
    std::map<std::string, std::string> env;  // added to / overriding the environment
    std::vector<std::string> unset_env;      // removed from the environment
    std::chrono::seconds timeout{120};
};

// Runs a program with arguments, capturing both streams.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});
// Runs the built orvik-ti.
RunResult run_cli(const std::vector<std::string>& args, const RunOptions& options = {});
std::string cli_binary();
// Places orvik-ti and the PDF reader in `dir` (hard links, else copies) and
// returns the program's path. Run
// that one when a test needs its own "executable folder" (the `config`
// folder and the key store beside the executable) instead of the build's.
std::filesystem::path place_cli_binary(const std::filesystem::path& dir);
// The console program built for the tests with a recording clock
// (tests/programs): its first argument names a file that every wait of the
// run is appended to (milliseconds, one per line), each wait returning at
// once; a second argument "--clock-start=<RFC 3339 time>" starts the clock
// at that time; the other arguments are orvik-ti's.
std::string recording_cli_binary();
// Places that program as "orvik-ti" in `dir`, with the PDF reader, as
// place_cli_binary does.
std::filesystem::path place_recording_cli_binary(const std::filesystem::path& dir);

// A program (tests/programs) that a test ends by a signal while it works:
// "write <target>" writes the target through a temporary file and, inside
// the write, prints "r" and waits; "pdf <file> <reader folder>" extracts a
// PDF's text. It guards its writes as both programs do at start.
std::string signal_target_binary();
// Starts `program` with `args` as a program started from a login shell
// starts, whatever this test program's starter ignored or blocked: every
// signal at its default action, none blocked. Its standard output is `out`
// when not -1. Its pid, or -1.
int spawn_with_default_signals(const std::string& program, const std::vector<std::string>& args,
                               int out = -1);

// Every environment variable the two programs read. Runs of a program a
// test placed start without them; a test sets the ones it means in `env`
// (which wins over the list).
const std::vector<std::string>& program_variables();

// Options for a run of a program a test placed under `root`: working folder
// `cwd`, the per-user key folder `root`/xdg (never the tester's own), and
// none of program_variables().
RunOptions isolated_run_options(const std::filesystem::path& root, const std::filesystem::path& cwd);

// A program in a temporary folder: `root`/bin holds a copy of orvik-ti (so
// its `config` folder and key store are the test's own), `dir` (`root`/work)
// is the working folder of its runs, with the feed list and attack map every
// run reads at start-up. Runs go through isolated_run_options.
struct ProgramFolder {
    TempDir root;
    std::filesystem::path dir = root / "work";
    std::filesystem::path program;

    // Makes both folders, writes `feeds` as work/feeds.yaml and `attack_map`
    // as work/attack_map.yaml (none when nullptr), and places the program
    // (the build with a recording clock when `recording_clock`).
    void place(const char* feeds = "feeds: []\n", const char* attack_map = "[]\n",
               bool recording_clock = false);
    std::filesystem::path bin() const { return root / "bin"; }
    RunOptions options() const { return isolated_run_options(root.path(), dir); }
    RunResult run(const std::vector<std::string>& args) const { return run(args, options()); }
    RunResult run(const std::vector<std::string>& args, const RunOptions& options) const {
        return run_program(program.string(), args, options);
    }
};

// A TCP socket listening on 127.0.0.1 at a port the system picked, with
// `backlog` as its queue length: its descriptor (close-on-exec) and port,
// the descriptor -1 when it could not be made.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
};
LoopbackListener listen_on_loopback(int backlog);
// A TCP socket connected to 127.0.0.1:`port` (close-on-exec), or -1.
int connect_to_loopback(int port);

// An HTTP server on 127.0.0.1, port 0, in its own thread. Register handlers
// on server() before start(); every request is recorded.
class LoopbackServer {
public:
    struct Recorded {
        std::string method;
        std::string path;    // without the query
        std::string target;  // as sent
        std::multimap<std::string, std::string> headers;
        std::multimap<std::string, std::string> params;
        std::string body;
        int remote_port = 0;  // of the client's connection
    };
    LoopbackServer();
    ~LoopbackServer();
    httplib::Server& server();
    void start();
    void stop();
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;  // http://127.0.0.1:port/path
    std::vector<Recorded> requests() const;
    std::size_t count(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<Recorded> requests_;
};

// While it lives, the bounded runners get their first `allowed` threads
// and then none, as from a system out of threads (EAGAIN); then they start
// threads as usual again.
class RefusedThreads {
public:
    explicit RefusedThreads(int allowed);
    ~RefusedThreads();
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;
};

// ---- checks of how work grows ----
//
// Timing checks measure CPU time, which other programs on a busy machine
// do not add to, and compare it with a figure the same test measures first,
// never with a fixed bound.

// The CPU time this thread has used so far.
std::chrono::nanoseconds thread_cpu_time();
// The CPU time of this process's children that have ended and been
// reaped, so far.
std::chrono::nanoseconds reaped_children_cpu_time();

// The least CPU time `work(1)` and `work(factor)` take on this thread, over
// at least three runs each, taken in turns, and more (up to nine) while the
// least times are not yet within the bound of grows_linearly: `work(k)`
// does the same work on an input k times as long.
struct Growth {
    std::chrono::nanoseconds base{}, scaled{};
    int factor = 1;
};
Growth cpu_growth(const std::function<void(int)>& work, int factor = 8);

// Holds when the scaled run cost less than three times `factor` the base
// run: linear work costs about `factor` times as much, quadratic work
// `factor` squared times.
::testing::AssertionResult grows_linearly(const Growth& growth);

// Records sleeps and returns at once; now() advances by each sleep.
class FakeClock : public orvik::Clock {
public:
    explicit FakeClock(orvik::Timestamp start);
    orvik::Timestamp now() override;
    void sleep_for(std::chrono::nanoseconds d) override;
    std::vector<std::chrono::nanoseconds> sleeps() const;
    void advance(std::chrono::nanoseconds d);

private:
    mutable std::mutex mu_;
    orvik::Timestamp now_;
    std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace orvik::testing
